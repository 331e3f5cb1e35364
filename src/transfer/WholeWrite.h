#pragma once

#include <QByteArrayView>
#include <QFileDevice>

// Writes every byte to an unbuffered file, or fails with the file's error string set.
// A write the disk takes only in part is followed by one that says why not, where a
// single short write would leave "Unknown error".
bool writeWhole(QFileDevice &file, QByteArrayView bytes);
