/*
 * Tests how PortMap turns port numbers into device paths. An unmapped port N gives /dev/ttyS<N-1>,
 * and a mapped one gives the device stored in the settings file, with blanks trimmed. A SerialPort
 * reads the map again at each open. m_settings is shared by all the test functions, so the tests
 * that map a port unmap it at their end to leave the default for the rest.
 */
#include "PortOpening.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "serial/PortMap.h"
#include "serial/SerialPort.h"

#include <QSignalSpy>
#include <QTest>

class tst_PortMap : public QObject
{
    Q_OBJECT

private slots:
    void unmappedPortIsTheSerialDeviceBelowIt_data();
    void unmappedPortIsTheSerialDeviceBelowIt();
    void mappedPortIsTheMappedDevice();
    void blanksAroundTheMappedDeviceAreIgnored();
    void theMapIsReadAgainAtEveryOpen();

private:
    TestSettings m_settings;
};

void tst_PortMap::unmappedPortIsTheSerialDeviceBelowIt_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");

    // The device index is one below the port number: port 1 is /dev/ttyS0.
    QTest::newRow("1") << 1 << "/dev/ttyS0";
    QTest::newRow("16") << 16 << "/dev/ttyS15";
    QTest::newRow("255") << 255 << "/dev/ttyS254";
}

void tst_PortMap::unmappedPortIsTheSerialDeviceBelowIt()
{
    QFETCH(int, port);
    QFETCH(QString, device);

    QVERIFY(!PortMap::mappedDevice(port));
    QCOMPARE(PortMap::deviceFor(port), device);
}

void tst_PortMap::mappedPortIsTheMappedDevice()
{
    // PtyPair maps port 7 to its slave in m_settings, while port 8 next to it stays on the default
    // device.
    const PtyPair pty(m_settings, 7);
    QCOMPARE(PortMap::deviceFor(7), pty.slavePath());
    QCOMPARE(PortMap::deviceFor(8), QStringLiteral("/dev/ttyS7"));

    // What a user writes into the file by hand is read the same way.
    QFile file(m_settings.store()->fileName());
    QVERIFY(file.open(QIODevice::Append | QIODevice::Text));
    // The appended line uses the COMn=device form, and deviceFor() is called with no reload step
    // in between.
    file.write("COM9=/dev/serial/by-id/usb-FTDI_adapter-if00-port0\n");
    file.close();
    QCOMPARE(PortMap::deviceFor(9),
             QStringLiteral("/dev/serial/by-id/usb-FTDI_adapter-if00-port0"));
    m_settings.unmapPort(7);
    m_settings.unmapPort(9);
}

void tst_PortMap::blanksAroundTheMappedDeviceAreIgnored()
{
    m_settings.mapPort(4, QStringLiteral("  /dev/ttyUSB1 "));
    QCOMPARE(PortMap::deviceFor(4), QStringLiteral("/dev/ttyUSB1"));
    // A device made only of blanks counts as no mapping, so port 4 falls back to /dev/ttyS3.
    m_settings.mapPort(4, QStringLiteral("   "));
    QCOMPARE(PortMap::deviceFor(4), QStringLiteral("/dev/ttyS3"));
    m_settings.unmapPort(4);
}

void tst_PortMap::theMapIsReadAgainAtEveryOpen()
{
    PtyPair first(m_settings, 5);
    PtyPair second;
    SerialPort port;
    QSignalSpy events(&port, &SerialPort::dataReceived);
    QVERIFY(port.setPortNumber(5));

    QVERIFY(openAndWait(port));
    QCOMPARE(port.deviceName(), first.slavePath());
    first.write("A");
    QCOMPARE(waitForInput(port, 1), QByteArray("A"));
    port.close();

    // Edited while the program runs: the next open takes the new device.
    m_settings.mapPort(5, second.slavePath());
    // deviceName() already follows the new map while the port is closed, before the next open.
    QCOMPARE(port.deviceName(), second.slavePath());
    QVERIFY(openAndWait(port));
    QCOMPARE(port.deviceName(), second.slavePath());
    second.write("B");
    QCOMPARE(waitForInput(port, 1), QByteArray("B"));
    QVERIFY(port.write(QByteArray("to second")));
    QCOMPARE(second.waitForBytes(9), QByteArray("to second"));
    // Nothing written after the remap reached the first pty.
    QCOMPARE(first.readAll(), QByteArray());
    port.close();
    m_settings.unmapPort(5);
}

QTEST_GUILESS_MAIN(tst_PortMap)
#include "tst_portmap.moc"
