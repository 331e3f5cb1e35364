#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A scratch per-user settings store: while it lives, AppSettings::open() reads and
// writes a file in a temporary folder, never the user's own, and the user's data
// folder (where uploads are kept) is a folder inside it. Construct one per
// test case or per test class, before anything opens the store.
class TestSettings
{
public:
    TestSettings();
    ~TestSettings();
    TestSettings(const TestSettings &) = delete;
    TestSettings &operator=(const TestSettings &) = delete;

    QString folder() const { return m_folder.path(); }
    // $XDG_DATA_HOME while this lives; not created until something writes there.
    QString dataFolder() const { return m_folder.filePath(QStringLiteral("data")); }
    // The store as the program opens it.
    std::unique_ptr<QSettings> store() const;

    // Port number -> device in section "Ports", as a user would map an adapter.
    void mapPort(int portNumber, const QString &device);
    void unmapPort(int portNumber);

private:
    QTemporaryDir m_folder;
    QByteArray m_previousConfigHome;
    bool m_hadConfigHome = false;
    QByteArray m_previousDataHome;
    bool m_hadDataHome = false;
};
