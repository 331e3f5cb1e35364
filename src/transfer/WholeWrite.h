#pragma once

#include "base/Result.h"

#include <QByteArrayView>
#include <QFileDevice>

// Writes every byte to an unbuffered file, or fails as kind with the file's error string
// as the message (and set on the file). A write the disk takes only in part is followed
// by one that says why not, where a single short write would leave "Unknown error".
Result<> writeWhole(QFileDevice &file, QByteArrayView bytes, FailureKind kind);
