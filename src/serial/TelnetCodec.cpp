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
            } else {
                Event event;
                event.kind = Event::Kind::Command;
                event.code = byte;
                out.events.append(event);
            }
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
                Event event;
                event.kind = Event::Kind::Unterminated;
                event.code = m_subOption;
                out.events.append(event);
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
                Event event;
                event.kind = Event::Kind::Declined;
                event.side = side;
                event.code = option;
                out.events.append(event);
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
    Event event;
    event.kind = state == OptionState::Yes ? Event::Kind::Enabled : Event::Kind::Disabled;
    event.side = side;
    event.code = option;
    out.events.append(event);

    if (side != Side::Client || option != comPortOption)
        return;
    if (state == OptionState::Yes) {
        out.replies += m_heldRequests;
    } else {
        // Without the option no setting can be confirmed.
        m_unconfirmed.clear();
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
    Event event;
    event.code = m_subOption;
    if (m_subTooLong) {
        // Already said when it outgrew the limit.
    } else if (m_subOption == comPortOption && m_client[comPortOption] == OptionState::Yes) {
        readComPort(m_subnegotiation, out);
    } else {
        event.kind = Event::Kind::Ignored;
        event.payload = m_subnegotiation;
        out.events.append(event);
    }
    m_subnegotiation.clear();
    m_subTooLong = false;
}

void TelnetCodec::readComPort(const QByteArray &payload, Decoded &out)
{
    Event event;
    event.code = comPortOption;
    event.kind = Event::Kind::Ignored;
    event.payload = payload;
    const quint8 code = payload.isEmpty() ? 0 : byteAt(payload, 0);
    const qsizetype valueSize = payload.size() - 1;
    if (code < serverCodeOffset || code > serverCodeOffset + quint8(ComPortCommand::PurgeData)) {
        out.events.append(event);
        return;
    }
    const auto command = ComPortCommand(code - serverCodeOffset);
    if (command == ComPortCommand::Signature) {
        event.kind = Event::Kind::Signature;
        event.payload = payload.mid(1);
        out.events.append(event);
        return;
    }
    if (command == ComPortCommand::FlowControlSuspend ||
        command == ComPortCommand::FlowControlResume) {
        event.kind = command == ComPortCommand::FlowControlSuspend ? Event::Kind::Suspend
                                                                   : Event::Kind::Resume;
        event.payload.clear();
        out.events.append(event);
        return;
    }
    const qsizetype expectedSize = command == ComPortCommand::SetBaudRate ? 4 : 1;
    if (valueSize != expectedSize) {
        out.events.append(event);
        return;
    }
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
    if (command == ComPortCommand::NotifyModemState) {
        event.kind = Event::Kind::ModemState;
        event.value = value;
        event.payload.clear();
        out.events.append(event);
        return;
    }
    answerRequest(command, value, out);
}

void TelnetCodec::answerRequest(ComPortCommand command, quint32 value, Decoded &out)
{
    Event event;
    event.code = quint8(command);
    event.value = value;
    const auto request = std::find_if(m_unconfirmed.begin(), m_unconfirmed.end(),
                                      [&](const Request &r) { return r.command == command; });
    if (request == m_unconfirmed.end() || request->probe) {
        event.kind = Event::Kind::Reported;
        if (request != m_unconfirmed.end())
            m_unconfirmed.erase(request);
    } else {
        event.kind = request->value == value ? Event::Kind::Confirmed : Event::Kind::Differs;
        event.requested = request->value;
        m_unconfirmed.erase(request);
    }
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

QString TelnetCodec::optionName(quint8 option)
{
    switch (option) {
    case binaryOption:
        return QStringLiteral("BINARY");
    case echoOption:
        return QStringLiteral("ECHO");
    case suppressGoAheadOption:
        return QStringLiteral("SUPPRESS-GO-AHEAD");
    case comPortOption:
        return QStringLiteral("COM-PORT-OPTION");
    default:
        return QStringLiteral("option %1").arg(option);
    }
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

QString TelnetCodec::describe(const Event &event)
{
    const QString side =
        event.side == Side::Client ? QStringLiteral("client") : QStringLiteral("server");
    const QString command = commandName(ComPortCommand(event.code));
    switch (event.kind) {
    case Event::Kind::Enabled:
        return QStringLiteral("%1 %2 on").arg(side, optionName(event.code));
    case Event::Kind::Disabled:
        return QStringLiteral("%1 %2 off").arg(side, optionName(event.code));
    case Event::Kind::Declined:
        return QStringLiteral("%1 %2 declined").arg(side, optionName(event.code));
    case Event::Kind::Confirmed:
        return QStringLiteral("%1 %2 confirmed").arg(command).arg(event.value);
    case Event::Kind::Differs:
        return QStringLiteral("%1 %2 instead of %3")
            .arg(command)
            .arg(event.value)
            .arg(event.requested);
    case Event::Kind::Reported:
        return QStringLiteral("%1 %2 reported").arg(command).arg(event.value);
    case Event::Kind::LineFault: {
        static const std::array<const char *, 4> faults = {"overrun", "parity", "framing", "break"};
        return QStringLiteral("line fault %1").arg(QLatin1String(faults[std::size_t(event.fault)]));
    }
    case Event::Kind::ModemState:
        return QStringLiteral("modem state 0x%1").arg(event.value, 2, 16, QLatin1Char('0'));
    case Event::Kind::Suspend:
        return QStringLiteral("suspend");
    case Event::Kind::Resume:
        return QStringLiteral("resume");
    case Event::Kind::Signature:
        return QStringLiteral("signature \"%1\"").arg(QString::fromLatin1(event.payload));
    case Event::Kind::Command:
        return event.code == nop ? QStringLiteral("command NOP")
                                 : QStringLiteral("command %1").arg(event.code);
    case Event::Kind::Ignored:
        return QStringLiteral("%1 subnegotiation ignored: %2")
            .arg(optionName(event.code), QString::fromLatin1(event.payload.toHex(' ')));
    case Event::Kind::TooLong:
        return QStringLiteral("%1 subnegotiation too long").arg(optionName(event.code));
    case Event::Kind::Unterminated:
        return QStringLiteral("%1 subnegotiation unterminated").arg(optionName(event.code));
    case Event::Kind::Unsettled:
        return QStringLiteral("more than %1 option requests").arg(mostOptionRequests);
    }
    return {};
}
