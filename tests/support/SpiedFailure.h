#pragma once

#include "base/Result.h"

#include <QMetaType>
#include <QVariant>

// The failure a signal told, as a QSignalSpy keeps it: QVariant::value() would need a
// Failure with no kind and no message, which there is not.
inline const Failure &spiedFailure(const QVariant &told)
{
    Q_ASSERT(told.metaType() == QMetaType::fromType<Failure>());
    return *static_cast<const Failure *>(told.constData());
}
