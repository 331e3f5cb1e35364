#pragma once

#include <QString>

// The fields the properties dialog takes from the port's settings text, read from
// the end of the text: "speed,parity,data bits,stop bits", where only the stop bits
// may hold a "." ("1.5"). The port reports the parity as one lower-case letter.
struct SettingsFields
{
    int offset = 0;   // 2 when the text holds a ".", else 0
    QString parity;   // the parity entry its letter selects; empty when none does
    QString dataBits; // one character; empty when the text is too short
    QString stopBits; // the last offset + 1 characters (the whole text if shorter)

    bool operator==(const SettingsFields &) const = default;
};

// Positions that fall before the start of the text yield empty fields: a short
// text is never read outside its bounds.
SettingsFields readSettingsFields(const QString &settings);

// "speed,P,data bits,stop bits" from the dialog's entries: the speed, data bits and
// stop bits without surrounding blanks, the parity by its initial (nothing when no
// parity entry is chosen).
QString composeSettings(const QString &speed, const QString &parity, const QString &dataBits,
                        const QString &stopBits);
