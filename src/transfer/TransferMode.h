#pragma once

// What a transfer is doing. The indicator caption shows it.
enum class TransferMode
{
    Idle,
    Downloading,
    Uploading,
};
