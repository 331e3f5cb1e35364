#include "TelnetCodec.h"

#include <algorithm>
#include <utility>

namespace {

// The server answers a command with its code plus this.
constexpr quint8 serverCodeOffset = 100;

// NOTIFY-LINESTATE's bits for the faults, in the order of TelnetCodec::LineFault.
constexpr std::array<quint8, 4> lineFaultBits = {0x02, 0x04, 0x08, 0x10};
constexpr quint8 lineFaultMask = 0x02 | 0x04 | 0x08 | 0x10;

// SET-PARITY's and SET-STOPSIZE's and SET-CONTROL's values.
quint8 parityValue(char parity)
{
    switch (parity) {
    case 'o':
        return 2;
    case 'e':
        return 3;
    case 'm':
        return 4;
    case 's':
        return 5;
    default:
        return 1;
    }
}

quint8 stopSizeValue(SerialSettings::StopBits stopBits)
{
    switch (stopBits) {
    case SerialSettings::StopBits::One:
        return 1;
    case SerialSettings::StopBits::Two:
        return 2;
    case SerialSettings::StopBits::OneAndHalf:
        return 3;
    }
    return 1;
}

quint8 controlValue(TelnetCodec::FlowControl flowControl)
{
    switch (flowControl) {
    case TelnetCodec::FlowControl::None:
        return 1;
    case TelnetCodec::FlowControl::XOnXOff:
        return 2;
    case TelnetCodec::FlowControl::RtsCts:
        return 3;
    }
    return 1;
}

void appendCommand(QByteArray &out, quint8 verb, quint8 option)
{
    out.append(char(TelnetCodec::iac));
    out.append(char(verb));
    out.append(char(option));
}

quint8 byteAt(const QByteArray &bytes, qsizetype i)
{
    return quint8(bytes.at(i));
}

} // namespace

QByteArray TelnetCodec::start()
{
    m_started = true;
    QByteArray out;
    for (const quint8 option : {suppressGoAheadOption, comPortOption}) {
        if (m_client[option] == OptionState::No) {
            m_client[option] = OptionState::WantYes;
            appendCommand(out, will, option);
        }
        if (wanted(Side::Server, option) && m_server[option] == OptionState::No) {
            m_server[option] = OptionState::WantYes;
            appendCommand(out, doCommand, option);
        }
    }
    if (m_heardTelnet)
        askForBinary(out);
    return out;
}

void TelnetCodec::askForBinary(QByteArray &out)
{
    if (m_client[binaryOption] == OptionState::No) {
        m_client[binaryOption] = OptionState::WantYes;
        appendCommand(out, will, binaryOption);
    }
    if (m_server[binaryOption] == OptionState::No) {
        m_server[binaryOption] = OptionState::WantYes;
        appendCommand(out, doCommand, binaryOption);
    }
}

QByteArray TelnetCodec::probe()
{
    // One question at a time: an unanswered one is replaced, so that a server that
    // never answers questions does not pile them up.
    m_unconfirmed.removeIf([](const Request &request) { return request.probe; });
    m_unconfirmed.append({ComPortCommand::SetBaudRate, 0, true});
    return comPortRequest(ComPortCommand::SetBaudRate, 0, 4);
}

QByteArray TelnetCodec::requestSettings(const SerialSettings &settings, FlowControl flowControl)
{
    QByteArray out;
    const auto ask = [&](ComPortCommand command, quint32 value, int width) {
        out += comPortRequest(command, value, width);
        m_unconfirmed.append({command, value});
    };
    ask(ComPortCommand::SetBaudRate, quint32(settings.speed), 4);
    ask(ComPortCommand::SetDataSize, quint32(settings.dataBits), 1);
    ask(ComPortCommand::SetParity, parityValue(settings.parity), 1);
    ask(ComPortCommand::SetStopSize, stopSizeValue(settings.stopBits), 1);
    ask(ComPortCommand::SetControl, controlValue(flowControl), 1);
    // Not listed as unconfirmed: ser2net answers the mask with a NOTIFY-LINESTATE of the
    // line's state instead of with the mask.
    out += comPortRequest(ComPortCommand::SetLineStateMask, lineFaultMask, 1);

    if (m_client[comPortOption] == OptionState::Yes)
        return out;
    m_heldRequests += out;
    return {};
}

QByteArray TelnetCodec::encode(QByteArrayView data)
{
    QByteArray out;
    out.reserve(data.size());
    const char *begin = data.data();
    const char *const end = begin + data.size();
    while (begin != end) {
        const char *const found = std::find(begin, end, char(iac));
        out.append(begin, found - begin);
        if (found == end)
            break;
        out.append(char(iac));
        out.append(char(iac));
        begin = found + 1;
    }
    return out;
}

TelnetCodec::Decoded TelnetCodec::decode(QByteArrayView bytes)
{
    Decoded out;
    out.data.reserve(bytes.size());
    const char *p = bytes.data();
    const char *const end = p + bytes.size();
    while (p != end) {
        if (m_parse == ParseState::Data) {
            // Runs of plain data are copied whole.
            const char *const found = std::find(p, end, char(iac));
            out.data.append(p, found - p);
            p = found;
            if (p != end) {
                m_parse = ParseState::Command;
                ++p;
            }
            continue;
        }
        const quint8 byte = quint8(*p++);
        switch (m_parse) {
        case ParseState::Data:
            break;
        case ParseState::Command:
            m_parse = ParseState::Data;
            if (byte == iac) {
                out.data.append(char(iac));
            } else if (byte >= will) {
                m_verb = byte;
                m_parse = ParseState::Option;
            } else if (byte == sb) {
                m_parse = ParseState::SubOption;
            }
            // Any other command (NOP, AYT, ...) asks nothing of a serial line.
            break;
        case ParseState::Option:
            m_parse = ParseState::Data;
            negotiate(m_verb, byte, out);
            break;
        case ParseState::SubOption:
            m_subOption = byte;
            m_subnegotiation.clear();
            m_subTooLong = false;
            m_parse = ParseState::Subnegotiation;
            break;
        case ParseState::Subnegotiation:
            if (byte == iac)
                m_parse = ParseState::SubIac;
            else
                appendToSubnegotiation(byte, out);
            break;
        case ParseState::SubIac:
            if (byte == iac) {
                m_parse = ParseState::Subnegotiation;
                appendToSubnegotiation(iac, out);
            } else if (byte == se) {
                m_parse = ParseState::Data;
                endSubnegotiation(out);
            } else {
                // A command where IAC SE belongs: the server lost its place. The command
                // is read as if the subnegotiation had ended before it.
                m_subnegotiation.clear();
                m_parse = ParseState::Command;
                --p;
            }
            break;
        }
    }
    return out;
}

void TelnetCodec::negotiate(quint8 verb, quint8 option, Decoded &out)
{
    if (++m_optionRequests == mostOptionRequests + 1) {
        Event event;
        event.kind = Event::Kind::Unsettled;
        event.code = option;
        out.events.append(event);
    }
    // Past the cap nothing more is answered: a server that keeps changing its mind is
    // not followed.
    if (m_optionRequests > mostOptionRequests)
        return;
    answerOption(verb, option, out);
    // The server speaks Telnet: BINARY's NUL is safe to send now.
    if (!std::exchange(m_heardTelnet, true) && m_started)
        askForBinary(out.replies);
}

void TelnetCodec::answerOption(quint8 verb, quint8 option, Decoded &out)
{
    // DO and DONT are about what the client does, WILL and WONT about the server.
    const bool aboutClient = verb == doCommand || verb == dont;
    const bool asksOn = verb == doCommand || verb == will;
    const Side side = aboutClient ? Side::Client : Side::Server;
    const OptionState state = aboutClient ? m_client[option] : m_server[option];
    const quint8 agree = aboutClient ? will : doCommand;
    const quint8 refuse = aboutClient ? wont : dont;

    // RFC 1143: a request for the state an option is already in gets no answer, so that
    // two sides can never answer each other for ever.
    if (asksOn) {
        switch (state) {
        case OptionState::Yes:
            return;
        case OptionState::WantYes:
            setOptionState(side, option, OptionState::Yes, out);
            return;
        case OptionState::No:
            if (wanted(side, option)) {
                appendCommand(out.replies, agree, option);
                setOptionState(side, option, OptionState::Yes, out);
            } else {
                appendCommand(out.replies, refuse, option);
            }
            return;
        }
    }
    switch (state) {
    case OptionState::No:
        return;
    case OptionState::Yes:
        appendCommand(out.replies, refuse, option);
        setOptionState(side, option, OptionState::No, out);
        return;
    case OptionState::WantYes:
        setOptionState(side, option, OptionState::No, out);
        return;
    }
}

void TelnetCodec::setOptionState(Side side, quint8 option, OptionState state, Decoded &out)
{
    (side == Side::Client ? m_client : m_server)[option] = state;
    if (side != Side::Client || option != comPortOption)
        return;
    if (state == OptionState::Yes) {
        out.replies += m_heldRequests;
    } else {
        // Without the option no setting can be confirmed.
        m_unconfirmed.clear();
        Event event;
        event.kind = Event::Kind::ComPortOff;
        event.code = option;
        out.events.append(event);
    }
    m_heldRequests.clear();
}

void TelnetCodec::appendToSubnegotiation(quint8 byte, Decoded &out)
{
    if (m_subTooLong)
        return;
    if (m_subnegotiation.size() < longestSubnegotiation) {
        m_subnegotiation.append(char(byte));
        return;
    }
    // Said at once, so that a caller can give up on a server that never ends it.
    m_subTooLong = true;
    m_subnegotiation.clear();
    Event event;
    event.kind = Event::Kind::TooLong;
    event.code = m_subOption;
    out.events.append(event);
}

void TelnetCodec::endSubnegotiation(Decoded &out)
{
    // One that outgrew the limit was said already; one of another option, or before the
    // agreement, is not read.
    if (!m_subTooLong && m_subOption == comPortOption &&
        m_client[comPortOption] == OptionState::Yes)
        readComPort(m_subnegotiation, out);
    m_subnegotiation.clear();
    m_subTooLong = false;
}

// Only the line's faults and the answers to what was asked are read: the signature,
// the modem lines and flow control by command ask nothing of a client that passes data.
void TelnetCodec::readComPort(const QByteArray &payload, Decoded &out)
{
    const quint8 code = payload.isEmpty() ? 0 : byteAt(payload, 0);
    if (code < serverCodeOffset || code > serverCodeOffset + quint8(ComPortCommand::PurgeData))
        return;
    const auto command = ComPortCommand(code - serverCodeOffset);
    const qsizetype valueSize = command == ComPortCommand::SetBaudRate ? 4 : 1;
    if (payload.size() - 1 != valueSize)
        return;
    quint32 value = 0;
    for (qsizetype i = 1; i < payload.size(); ++i)
        value = (value << 8) | byteAt(payload, i);

    if (command == ComPortCommand::NotifyLineState) {
        for (std::size_t i = 0; i < lineFaultBits.size(); ++i) {
            if ((value & lineFaultBits[i]) == 0)
                continue;
            Event fault;
            fault.kind = Event::Kind::LineFault;
            fault.code = comPortOption;
            fault.fault = LineFault(i);
            out.events.append(fault);
        }
        return;
    }
    answerRequest(command, value, out);
}

// A value nobody asked for is a report of the line's state; the answer to the probe is
// one too, whatever setting of the same command was asked after it.
void TelnetCodec::answerRequest(ComPortCommand command, quint32 value, Decoded &out)
{
    const auto request = std::find_if(m_unconfirmed.begin(), m_unconfirmed.end(),
                                      [&](const Request &r) { return r.command == command; });
    if (request == m_unconfirmed.end())
        return;
    const Request asked = *request;
    m_unconfirmed.erase(request);
    if (asked.probe || asked.value == value)
        return;
    Event event;
    event.kind = Event::Kind::Differs;
    event.code = quint8(command);
    event.value = value;
    event.requested = asked.value;
    out.events.append(event);
}

QByteArray TelnetCodec::comPortRequest(ComPortCommand command, quint32 value, int width)
{
    QByteArray payload;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
        payload.append(char((value >> shift) & 0xFF));
    QByteArray out;
    out.append(char(iac));
    out.append(char(sb));
    out.append(char(comPortOption));
    out.append(char(command));
    out += encode(payload);
    out.append(char(iac));
    out.append(char(se));
    return out;
}

bool TelnetCodec::wanted(Side side, quint8 option)
{
    // The server is a serial line, not a host: it need not take the COM-PORT-OPTION
    // from this client's side.
    if (option == comPortOption)
        return side == Side::Client;
    return option == binaryOption || option == suppressGoAheadOption;
}

bool TelnetCodec::isEnabled(Side side, quint8 option) const
{
    return (side == Side::Client ? m_client : m_server)[option] == OptionState::Yes;
}

bool TelnetCodec::awaitingOptions() const
{
    const auto waiting = [](OptionState state) { return state == OptionState::WantYes; };
    return std::any_of(m_client.begin(), m_client.end(), waiting) ||
           std::any_of(m_server.begin(), m_server.end(), waiting);
}

QList<TelnetCodec::ComPortCommand> TelnetCodec::unconfirmed() const
{
    QList<ComPortCommand> commands;
    for (const Request &request : m_unconfirmed) {
        if (!request.probe)
            commands.append(request.command);
    }
    return commands;
}

QString TelnetCodec::commandName(ComPortCommand command)
{
    static const std::array<const char *, 13> names = {
        "SIGNATURE",           "SET-BAUDRATE",       "SET-DATASIZE",       "SET-PARITY",
        "SET-STOPSIZE",        "SET-CONTROL",        "NOTIFY-LINESTATE",   "NOTIFY-MODEMSTATE",
        "FLOWCONTROL-SUSPEND", "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
        "PURGE-DATA"};
    const auto index = std::size_t(command);
    return index < names.size() ? QLatin1String(names[index])
                                : QStringLiteral("command %1").arg(index);
}
