#pragma once

#include "SerialSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>

// The client's half of Telnet (RFC 854) with the COM-PORT-OPTION (RFC 2217), as a serial
// device server such as ser2net speaks it: bytes in, bytes out, no socket and no clock.
//
// The data passes byte for byte: only IAC (0xFF) is doubled on the way out and undoubled
// on the way in. The client asks for BINARY both ways, so that a strict server leaves CR
// and NUL alone too; ser2net never translates them, binary or not. It asks only once
// the server has negotiated an option itself, that is, once it has shown that it speaks
// Telnet: BINARY's code is 0, and a server that passes the bytes alone would hand that
// NUL to the terminal, which takes it for the end of a list.
//
// Nothing here waits. A request the server never answers stays listed (awaitingOptions(),
// unconfirmed()) for the caller to judge with a clock of its own; data flows meanwhile.
class TelnetCodec
{
public:
    // Telnet's command bytes.
    static constexpr quint8 se = 240;
    static constexpr quint8 nop = 241;
    static constexpr quint8 sb = 250;
    static constexpr quint8 will = 251;
    static constexpr quint8 wont = 252;
    static constexpr quint8 doCommand = 253;
    static constexpr quint8 dont = 254;
    static constexpr quint8 iac = 255;

    // The options this client knows.
    static constexpr quint8 binaryOption = 0;
    static constexpr quint8 echoOption = 1;
    static constexpr quint8 suppressGoAheadOption = 3;
    static constexpr quint8 comPortOption = 44;

    // A subnegotiation longer than this is dropped whole: RFC 2217's longest is a
    // signature, a line of text.
    static constexpr qsizetype longestSubnegotiation = 256;
    // More option requests than this from one server do not settle: an honest server
    // makes a handful when the connection opens (ser2net seven), and RFC 1143 keeps
    // two sides from answering each other for ever, unless one keeps changing its mind.
    static constexpr int mostOptionRequests = 100;

    // How the line is paced. RFC 2217 sets one outbound flow control at a time, so a
    // caller that wants RTS/CTS and XON/XOFF together asks for RtsCts: the hardware lines
    // pace whatever bytes the data holds, where XON/XOFF would stop at a data byte 0x13.
    enum class FlowControl
    {
        None,
        XOnXOff,
        RtsCts,
    };

    // Who performs an option: this client (WILL/WONT from here) or the server.
    enum class Side
    {
        Client,
        Server,
    };

    // The COM-PORT-OPTION commands as the client sends them; the server answers with the
    // code plus 100.
    enum class ComPortCommand : quint8
    {
        Signature = 0,
        SetBaudRate = 1,
        SetDataSize = 2,
        SetParity = 3,
        SetStopSize = 4,
        SetControl = 5,
        NotifyLineState = 6,
        NotifyModemState = 7,
        FlowControlSuspend = 8,
        FlowControlResume = 9,
        SetLineStateMask = 10,
        SetModemStateMask = 11,
        PurgeData = 12,
    };

    // The faults NOTIFY-LINESTATE reports; the mask the client sets asks for these only.
    enum class LineFault
    {
        Overrun,
        Parity,
        Framing,
        Break,
    };

    // What the server did that a client passing data acts on. The rest (its signature,
    // its modem lines, commands, subnegotiations of other options) asks nothing of it.
    struct Event
    {
        enum class Kind
        {
            ComPortOff, // the server refused the COM-PORT-OPTION or turned it off
            Differs,    // the server answered command (code) with value, not the one requested
            LineFault,  // the server's line reported fault
            TooLong,    // a subnegotiation of option code outgrew the limit: dropped
            Unsettled,  // the server made more than mostOptionRequests requests
        };

        Kind kind = Kind::LineFault;
        quint8 code = 0;
        quint32 value = 0;
        quint32 requested = 0;
        LineFault fault = LineFault::Overrun;

        bool operator==(const Event &) const = default;
    };

    // What one call of decode() found.
    struct Decoded
    {
        QByteArray data;     // the serial line's bytes
        QList<Event> events; // in the order they came
        QByteArray replies;  // to send to the server now, in this order
    };

    // The opening: the options the client wants, to be sent once, first thing after the
    // connection is made. The server's own offers may cross it; both orders end the same.
    // It holds no NUL: BINARY is asked for among the replies of the decode() that brings
    // the server's first option request or answer.
    QByteArray start();

    // The requests for the line's settings, and for reports of its faults. They go out
    // once the server has agreed to the COM-PORT-OPTION: returned here when it already
    // has, otherwise held and returned among the replies of the decode() that brings its
    // agreement (and dropped if it refuses).
    QByteArray requestSettings(const SerialSettings &settings, FlowControl flowControl);

    // Data for the line, with IAC doubled.
    static QByteArray encode(QByteArrayView data);

    // Bytes from the server, in any pieces: a command split between calls is completed
    // by the next one.
    Decoded decode(QByteArrayView bytes);

    // A question that any RFC 2217 server answers (the line's speed), for a caller that
    // wants to know the server is still there. Its answer is a "reported" event, never
    // taken for the answer to a setting.
    QByteArray probe();

    // Whether the server has negotiated an option: it speaks Telnet.
    bool heardTelnet() const { return m_heardTelnet; }
    bool isEnabled(Side side, quint8 option) const;
    // True while an option the client asked for has had no answer.
    bool awaitingOptions() const;
    // The settings requested that the server has not answered yet, oldest first.
    QList<ComPortCommand> unconfirmed() const;

    // A command's name for a message: "SET-BAUDRATE".
    static QString commandName(ComPortCommand command);

private:
    // RFC 1143's states less WANTNO: this client never turns an option off once it is on.
    enum class OptionState : quint8
    {
        No,
        Yes,
        WantYes,
    };

    enum class ParseState
    {
        Data,
        Command,   // after IAC
        Option,    // after IAC WILL/WONT/DO/DONT
        SubOption, // after IAC SB
        Subnegotiation,
        SubIac, // after IAC within a subnegotiation
    };

    struct Request
    {
        ComPortCommand command = ComPortCommand::Signature;
        quint32 value = 0;
        bool probe = false;
    };

    void negotiate(quint8 verb, quint8 option, Decoded &out);
    void answerOption(quint8 verb, quint8 option, Decoded &out);
    void askForBinary(QByteArray &out);
    void setOptionState(Side side, quint8 option, OptionState state, Decoded &out);
    void appendToSubnegotiation(quint8 byte, Decoded &out);
    void endSubnegotiation(Decoded &out);
    void readComPort(const QByteArray &payload, Decoded &out);
    void answerRequest(ComPortCommand command, quint32 value, Decoded &out);
    QByteArray comPortRequest(ComPortCommand command, quint32 value, int width);
    static bool wanted(Side side, quint8 option);

    std::array<OptionState, 256> m_client{};
    std::array<OptionState, 256> m_server{};

    ParseState m_parse = ParseState::Data;
    quint8 m_verb = 0;
    quint8 m_subOption = 0;
    QByteArray m_subnegotiation;
    bool m_subTooLong = false;

    QList<Request> m_unconfirmed;
    QByteArray m_heldRequests;

    bool m_started = false;
    bool m_heardTelnet = false;
    int m_optionRequests = 0;
};
