/*
 * Points QSettings' per-user paths and the XDG config and data homes at a temporary folder while
 * the object lives, and restores both variables when it is destroyed. store, mapPort and unmapPort
 * then go through the program's own AppSettings::open.
 */
#include "TestSettings.h"

#include "base/AppSettings.h"
#include "serial/PortMap.h"

#include <QFile>
#include <QtGlobal>

// Each value and whether it was set at all are read before any change, so the destructor can tell
// an empty variable from an unset one.
TestSettings::TestSettings()
    : m_previousConfigHome(qgetenv("XDG_CONFIG_HOME")),
      m_hadConfigHome(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
      m_previousDataHome(qgetenv("XDG_DATA_HOME")),
      m_hadDataHome(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    if (!m_folder.isValid())
        qFatal("TestSettings: no temporary folder: %s", qPrintable(m_folder.errorString()));
    // Both formats are redirected, so the user-scope file of either one lands in the scratch
    // folder.
    for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, m_folder.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_folder.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataFolder()));
}

TestSettings::~TestSettings()
{
    if (m_hadConfigHome)
        qputenv("XDG_CONFIG_HOME", m_previousConfigHome);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (m_hadDataHome)
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

std::unique_ptr<QSettings> TestSettings::store() const
{
    return AppSettings::open();
}

void TestSettings::mapPort(int portNumber, const QString &device)
{
    const auto settings = store();
    settings->setValue(QStringLiteral("Ports/") + PortMap::settingsKey(portNumber), device);
    // Writes to disk at once, so a store opened separately sees the change.
    settings->sync();
}

void TestSettings::unmapPort(int portNumber)
{
    const auto settings = store();
    settings->remove(QStringLiteral("Ports/") + PortMap::settingsKey(portNumber));
    settings->sync();
}
