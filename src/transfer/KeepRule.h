#pragma once

#include "base/Result.h"

#include <QtGlobal>
#include <optional>

// The setting [Received] Keep= as it stands, read again only once the settings file has
// changed (its size, time of change or file), so that an upload costs no read of the
// file on the thread that runs the transfer.
class KeepRule
{
public:
    // The number to keep, or why the setting is refused (KeptUploads::keepCount()).
    Result<int> current();

private:
    // What tells one version of the settings file from another.
    struct Version
    {
        bool exists = false;
        qint64 size = 0;
        qint64 changedNs = 0;
        quint64 file = 0;
        bool operator==(const Version &) const = default;
    };
    static Version versionNow();

    std::optional<Version> m_readFrom;
    std::optional<Result<int>> m_rule;
};
