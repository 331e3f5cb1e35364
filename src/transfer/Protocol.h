#pragma once

// The bytes the QVT terminal and this program exchange besides the records.
namespace Protocol {

inline constexpr char endMarker = 0x00; // NUL: closes a downloaded list
inline constexpr char soh = 0x01;       // ends an upload
inline constexpr char stx = 0x02;       // starts, or restarts, an upload
inline constexpr char eot = 0x04;       // the terminal timed out during a download
inline constexpr char enq = 0x05;       // the terminal's list memory is full
inline constexpr char ack = 0x06;       // the terminal has taken the record just sent
inline constexpr char cr = '\r';
inline constexpr char lf = '\n';

// The largest list the terminal's memory holds.
inline constexpr int terminalMemoryRecords = 2048;

} // namespace Protocol
