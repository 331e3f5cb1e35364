// Any bytes from a serial device server through the client's Telnet codec. The codec
// must never crash, and:
//   - pieces of any size give the same data, events and replies as the whole;
//   - it makes nothing from nothing: no more data bytes than came in, no more events,
//     and no more replies than the input plus the settings requests it held and, once
//     opened, the BINARY request it owes the first server that speaks Telnet;
//   - the codec's own encoding of the bytes, as data, decodes to the bytes again with no
//     event and no reply.
//
// Input: a leading byte picks where the codec stands (fresh, opened, settings asked) and
// seeds the sizes of the pieces; the rest is what the server sends.

#include "serial/TelnetCodec.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_telnetcodec: %s\n", what);
    std::abort();
}

struct Outcome
{
    QByteArray data;
    QList<TelnetCodec::Event> events;
    QByteArray replies;

    bool operator==(const Outcome &) const = default;
};

// The settings asked for, when the leading byte asks: 0xFF in the speed, so that its
// doubling is in the held requests too.
SerialSettings heldSettings()
{
    SerialSettings settings;
    settings.speed = 65535;
    settings.parity = 'e';
    settings.dataBits = 7;
    settings.stopBits = SerialSettings::StopBits::Two;
    return settings;
}

TelnetCodec::FlowControl flowControlOf(uint8_t lead)
{
    return TelnetCodec::FlowControl((lead >> 2) % 3);
}

// Opens the codec as the leading byte says: bit 0 sends the opening, bit 1 then asks for
// the settings, which the codec must hold until the server agrees.
void prepare(TelnetCodec &codec, uint8_t lead)
{
    if ((lead & 0x01) == 0)
        return;
    (void)codec.start();
    if ((lead & 0x02) != 0 && !codec.requestSettings(heldSettings(), flowControlOf(lead)).isEmpty())
        fail("settings requests went out before the agreement");
}

// The bytes a codec may owe after prepare(): an opened one asks for BINARY once the
// server speaks Telnet, and held settings requests go out once it agrees.
qsizetype heldBytes(uint8_t lead)
{
    if ((lead & 0x01) == 0)
        return 0;
    TelnetCodec started;
    (void)started.start();
    const qsizetype binary = started.decode(QByteArray::fromHex("fffb03")).replies.size();
    if ((lead & 0x02) == 0)
        return binary;
    TelnetCodec agreed;
    (void)agreed.decode(QByteArray::fromHex("fffd2c"));
    return binary + agreed.requestSettings(heldSettings(), flowControlOf(lead)).size();
}

Outcome run(uint8_t lead, const QByteArray &input, bool inPieces)
{
    TelnetCodec codec;
    prepare(codec, lead);
    Outcome outcome;
    uint32_t seed = lead | 1u;
    qsizetype at = 0;
    while (at < input.size()) {
        qsizetype size = input.size() - at;
        if (inPieces) {
            seed = seed * 1103515245u + 12345u;
            size = std::min<qsizetype>(size, 1 + (seed >> 16) % 17);
        }
        TelnetCodec::Decoded decoded = codec.decode(QByteArrayView(input).sliced(at, size));
        outcome.data += decoded.data;
        outcome.events += decoded.events;
        outcome.replies += decoded.replies;
        at += size;
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t lead = bytes[0];
    const QByteArray input(reinterpret_cast<const char *>(bytes + 1), qsizetype(size - 1));

    const Outcome whole = run(lead, input, false);
    if (run(lead, input, true) != whole)
        fail("pieces decode differently from the whole");

    if (whole.data.size() > input.size())
        fail("more data than came in");
    if (whole.events.size() > input.size())
        fail("more events than bytes came in");
    // Each command answered with at most its own three bytes, plus what was held.
    if (whole.replies.size() > input.size() + heldBytes(lead))
        fail("more replies than the input explains");

    TelnetCodec fresh;
    const TelnetCodec::Decoded echoed = fresh.decode(TelnetCodec::encode(input));
    if (echoed.data != input || !echoed.events.isEmpty() || !echoed.replies.isEmpty())
        fail("the codec's own encoding does not decode to the data");
    return 0;
}
