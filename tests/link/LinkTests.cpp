/*
 * Drives the link library against a scripted serial port and a fake clock, so that timing and wire
 * bytes can be checked exactly. StartReader hands the port a callback that decodes each written
 * frame, records it in Requests and answers or stays silent as the fixture's switches say. Tests
 * of the search and the retries go through SendCommand on that reader; most of them send one
 * identify first, so that the search is over before they clear Requests and count. Tests of a
 * single exchange build their own library, open the port by hand and call ExchangeFrame on a raw
 * byte stream.
 */
#include "Crc.h"
#include "Frame.h"
#include "KestLib.h"
#include "ScriptedPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace ruzor::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A request as the scripted reader decoded it.
struct Request
{
    std::uint8_t Sequence = 0;
    std::uint8_t Command = 0;
    Bytes Payload;
};

// Feeds the bytes until the receiver reports a whole frame and ignores what follows it. Without a
// whole frame the test fails and the caller gets a request of zeros, so the callback can still go
// on.
Request DecodeRequest(const Bytes &frame)
{
    TFrameReceiver receiver;
    for (std::uint8_t byte : frame) {
        if (receiver.Feed(byte)) {
            // The content is unstuffed: sequence, command, payload and two check bytes. The wire
            // bytes FD 01 01 02 07 B6 FF 02 FE give 01 01 02 07 B6 FD, and cutting two bytes at
            // either end leaves the payload 02 07.
            const auto content = receiver.Content();
            EXPECT_TRUE(receiver.CheckIsGood());
            return {content[0], content[1], Bytes(content.begin() + 2, content.end() - 2)};
        }
    }
    ADD_FAILURE() << "no whole frame written";
    return {};
}

// In the worst case sequence, command, payload and two check bytes all double, which is 2 * (n +
// 4), and the start and end bytes make it 2n + 10.
Bytes Frame(std::uint8_t sequence, std::uint8_t command, const Bytes &payload)
{
    // Large enough for any stuffed frame, also one longer than the receiver takes.
    Bytes frame(2 * payload.size() + 10);
    // The buffer shrinks to the length BuildFrame reports, so the result holds wire bytes only.
    frame.resize(BuildFrame(sequence, command, payload, frame).value());
    return frame;
}

// Lowest byte first, as the identify answer carries it; the library shows it reversed, as
// 12.34.56.78.
const std::array<std::uint8_t, 4> Identity = {0x78, 0x56, 0x34, 0x12};

class LinkTest : public ::testing::Test
{
protected:
    // A reader on the given ports that answers identify at the given speeds, and every other
    // command through `answer` (by default an empty success answer).
    void StartReader(std::set<std::uint32_t> existingPorts, std::set<std::uint32_t> readerPorts,
                     std::set<std::uint32_t> speeds = {115200})
    {
        // The first set holds the ports that can be opened, the second those where a reader
        // listens. A port in the first set only opens but stays silent. The callback keeps its own
        // copy of the speeds, which a speed switch changes for the requests after it.
        auto port = std::make_unique<TScriptedPort>(
                FakeClock, std::move(existingPorts),
                [this, readerPorts, speeds](const auto &written, TScriptedPort &line) mutable {
                    const Request request = DecodeRequest(written.Bytes);
                    // Recorded before the checks below, so requests that get no answer are counted
                    // too.
                    Requests.push_back(request);
                    // The reader comes back before the check below, so the request with this
                    // number is already answered.
                    if (static_cast<int>(Requests.size()) == PlugBackAtRequest)
                        Unplugged = false;
                    if (!readerPorts.contains(written.PortNumber) || Unplugged
                        || !speeds.contains(written.Speed))
                        return;
                    // The speed check above has passed by now, so the switch itself is still
                    // acknowledged; from the next request on the reader hears 115200 only.
                    if (request.Command == cmSetSpeed && request.Payload == Bytes {0x02, 0x07}
                        && SwitchesSpeed)
                        speeds = {115200};
                    // Identify does not go through Answer, so a search still finds the reader
                    // while a test scripts failures for the other commands.
                    if (request.Command == cmIdentify)
                        line.AnswerFrame(request.Sequence, cmIdentify,
                                         IdentifyAnswer(ReaderIdentity));
                    else if (Answer)
                        Answer(request, line);
                    else
                        line.AnswerFrame(request.Sequence, request.Command, Bytes {});
                });
        // Taken before the move, since the library owns the port from then on. The pointer is good
        // only as long as Kest lives.
        Port = port.get();
        Kest = std::make_unique<TKestLib>(std::move(port), FakeClock);
        Kest->Owner = &Status;
    }

    // The commands in the order they were written, answered or not, since Requests was last
    // cleared.
    std::vector<std::uint8_t> CommandsSent() const
    {
        std::vector<std::uint8_t> commands;
        for (const Request &request : Requests)
            commands.push_back(request.Command);
        return commands;
    }

    TFakeClock FakeClock;
    TStatusRecorder Status;
    std::vector<Request> Requests;
    // Read anew at each identify, so a test may set it before or after StartReader.
    std::array<std::uint8_t, 4> ReaderIdentity = Identity;
    std::function<void(const Request &, TScriptedPort &)> Answer;
    // Silences the reader on all ports, though the ports themselves still open.
    bool Unplugged = false;
    // Counts from 1 within Requests, so clearing Requests restarts the count. The default -1
    // matches no size.
    int PlugBackAtRequest = -1;
    // When false, the reader acknowledges the speed command but stays at its old speed.
    bool SwitchesSpeed = true;
    TScriptedPort *Port = nullptr;
    // Last, so that its farewell still finds the scripted reader alive.
    std::unique_ptr<TKestLib> Kest;
};

TEST(Crc, MatchesTheX25CheckValueAndResidue)
{
    std::uint16_t crc = CrcInit();
    for (char c : std::string("123456789"))
        crc = CrcUpdate(static_cast<std::uint8_t>(c), crc);
    EXPECT_EQ(static_cast<std::uint16_t>(~crc), 0x906E);

    // The check goes out complemented and low byte first, here 6E and then 90. Running the CRC on
    // over both bytes leaves a fixed residue, so a receiver can judge a frame without splitting
    // off its check.
    const auto check = static_cast<std::uint16_t>(~crc);
    crc = CrcUpdate(static_cast<std::uint8_t>(check & 0xFF), crc);
    crc = CrcUpdate(static_cast<std::uint8_t>(check >> 8), crc);
    EXPECT_EQ(crc, CrcGood());
}

struct KnownFrame
{
    std::uint8_t Sequence;
    std::uint8_t Command;
    Bytes Payload;
    Bytes Wire;
};

TEST_F(LinkTest, SendsRequestsByteForByte)
{
    const std::vector<KnownFrame> frames = {
            {0x01, 0x00, {}, {0xFD, 0x01, 0x00, 0x9F, 0x16, 0xFE}},
            // The sequence byte is stuffed.
            {0xFD, 0x51, {0x04}, {0xFD, 0xFF, 0x02, 0x51, 0x04, 0x8C, 0x39, 0xFE}},
            // The second check byte 0xFD is stuffed.
            {0x01, 0x01, {0x02, 0x07}, {0xFD, 0x01, 0x01, 0x02, 0x07, 0xB6, 0xFF, 0x02, 0xFE}},
    };
    StartReader({1}, {1});
    // The search this starts leaves the port open, which the direct calls of ExchangeFrame below
    // rely on.
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    for (const KnownFrame &frame : frames) {
        SCOPED_TRACE(frame.Sequence);
        // ExchangeFrame counts up before it sends, so the counter is set one lower: 0xFC for the
        // frame that carries 0xFD.
        Kest->FrameSequence = static_cast<std::uint8_t>(frame.Sequence - 1);
        std::copy(frame.Payload.begin(), frame.Payload.end(), Kest->TxBuffer.begin());
        (void)Kest->ExchangeFrame(frame.Command, static_cast<std::uint32_t>(frame.Payload.size()),
                                  SearchWaitFactor);
        // Only the last write counts, as the search and the earlier frames are in Written too.
        EXPECT_EQ(Port->Written.back().Bytes, frame.Wire);
    }
}

TEST_F(LinkTest, SequenceWrapsThroughZeroAndStuffsTheHighValues)
{
    StartReader({1}, {1});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    // The first send then carries 0xFC, and six sends run over 0xFF to 0x00 and 0x01. A success
    // takes one number, and zero is not skipped.
    Kest->FrameSequence = 0xFB;
    Requests.clear();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Kest->SendCommand(0x51, 0), Result::rcSuccess);
    std::vector<std::uint8_t> sequences;
    for (const Request &request : Requests)
        sequences.push_back(request.Sequence);
    EXPECT_THAT(sequences, ElementsAre(0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01));
}

// One exchange of command 0x51 with sequence byte 1 against a scripted answer stream.
struct AnswerCase
{
    const char *Name;
    std::function<Bytes()> Stream;
    Result Expected;
    // The cases use 7, the length set before the exchange, to say that no new answer was stored.
    std::uint32_t ExpectedLength;
    // Two where the reader asks for the frame again.
    std::size_t ExpectedWrites = 1;
};

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

TEST_F(LinkTest, JudgesAnswerStreams)
{
    // Sequence 1 is what the first exchange of a new library carries, and each case below builds a
    // new one.
    const Bytes good = Frame(1, 0x51, {0xAA, 0xBB});
    Bytes badCheck = good;
    // Flips one bit in the byte before the end byte, which belongs to the check.
    badCheck[badCheck.size() - 2] ^= 0x01;
    const std::vector<AnswerCase> cases = {
            {"good answer", [&] { return good; }, Result::rcSuccess, 2},
            {"garbage frame abandoned at the next start",
             [&] {
                 // The first byte of the good frame is a start byte; it drops the three bytes
                 // gathered so far.
                 return Join({{0xFD, 0x01, 0x33}, good});
             },
             Result::rcSuccess, 2},
            {"bad escape abandons the frame",
             [&] {
                 // 0xFF 0x03 is no valid escape, so the rest up to 0xFE is dropped with it and
                 // only the good frame counts.
                 return Join({{0xFD, 0x01, 0xFF, 0x03, 0x51, 0xFE}, good});
             },
             Result::rcSuccess, 2},
            {"escape followed by a start byte starts a new frame",
             [&] {
                 return Join({{0xFD, 0x01, 0xFF}, good});
             },
             Result::rcSuccess, 2},
            {"answer to an earlier request skipped",
             [&] {
                 // Sequence 0 does not match the request's 1. The exchange skips the frame and
                 // reads on instead of failing.
                 return Join({Frame(0, 0x51, {0x01}), good});
             },
             Result::rcSuccess, 2},
            {"only an earlier request's answer", [&] { return Frame(0, 0x51, {0x01}); },
             Result::rcLinkFailure, 7},
            {"bad check ignored", [&] { return badCheck; }, Result::rcLinkFailure, 7},
            {"too short a frame ignored",
             [&] {
                 // Two content bytes leave no room for the check.
                 return Bytes {0xFD, 0x01, 0x51, 0xFE};
             },
             Result::rcLinkFailure, 7},
            {"another command byte", [&] { return Frame(1, 0x52, {}); }, Result::rcLinkFailure, 7},
            {"status 0x55", [&] { return Frame(1, StatusCommand, {0x55}); },
             Result::rcReaderSuccess, 7},
            {"status 0 keeps the previous answer", [&] { return Frame(1, StatusCommand, {0}); },
             Result::rcSuccess, 7},
            {"longer 0x2A frame is no status answer",
             [&] {
                 // A status answer has exactly one payload byte; with two it is just a frame of
                 // the wrong command.
                 return Frame(1, StatusCommand, {0, 0});
             },
             Result::rcLinkFailure, 7},
            {"status 1 asks for the same frame again",
             [&] {
                 // The repeat keeps sequence 1, so the good frame, queued from the start, still
                 // matches it.
                 return Join({Frame(1, StatusCommand, {1}), good});
             },
             Result::rcSuccess, 2, 2},
            {"a second status 1 fails",
             [&] {
                 // One repeat is the limit within an exchange: two writes, then failure.
                 return Join({Frame(1, StatusCommand, {1}), Frame(1, StatusCommand, {1})});
             },
             Result::rcLinkFailure, 7, 2},
            {"largest answer", [&] { return Frame(1, 0x51, Bytes(MaxAnswerPayload, 0x11)); },
             Result::rcSuccess, static_cast<std::uint32_t>(MaxAnswerPayload)},
            {"one content byte too many",
             [&] { return Frame(1, 0x51, Bytes(MaxAnswerPayload + 1, 0x11)); },
             Result::rcLinkFailure, 7},
            {"silence", [&] { return Bytes {}; }, Result::rcLinkFailure, 7},
    };
    for (const AnswerCase &answerCase : cases) {
        SCOPED_TRACE(answerCase.Name);
        TKestLib kest(std::make_unique<TScriptedPort>(FakeClock, std::set<std::uint32_t> {1}),
                      FakeClock);
        auto &line = static_cast<TScriptedPort &>(*kest.PortHandle);
        // Opened directly, which leaves out the search and its identify frames.
        ASSERT_TRUE(line.Open(1));
        // A marker pattern and an odd length show whether the exchange touched the stored answer.
        kest.RxBuffer.fill(0x77);
        kest.RxLength = 7;
        line.Answer(answerCase.Stream());
        EXPECT_EQ(kest.ExchangeFrame(0x51, 0, CommandWaitFactor), answerCase.Expected);
        EXPECT_EQ(kest.RxLength, answerCase.ExpectedLength);
        if (answerCase.ExpectedLength == 7) {
            EXPECT_EQ(kest.RxBuffer[0], 0x77) << "a failed exchange keeps the last answer";
        }
        // Stops here on a wrong count, since front and back below need at least one write.
        ASSERT_EQ(line.Written.size(), answerCase.ExpectedWrites);
        // A repeat is the same frame byte for byte, sequence included.
        EXPECT_EQ(line.Written.back().Bytes, line.Written.front().Bytes);
        // Closed before the library goes, as its destructor sends a farewell on an open port.
        line.Close();
    }
}

TEST_F(LinkTest, SilenceFailsAfterOneReadTimeOut)
{
    TKestLib kest(std::make_unique<TScriptedPort>(FakeClock, std::set<std::uint32_t> {1}),
                  FakeClock);
    ASSERT_TRUE(kest.PortHandle->Open(1));
    const std::uint64_t start = FakeClock.NowMs();
    EXPECT_EQ(kest.ExchangeFrame(0x51, 0, CommandWaitFactor), Result::rcLinkFailure);
    // Exact equality is possible because the time is the fake clock's.
    EXPECT_EQ(FakeClock.NowMs() - start, 20u + ByteReadTimeoutMs);
    kest.PortHandle->Close();
}

TEST_F(LinkTest, AFailedWriteFailsTheExchange)
{
    TKestLib kest(std::make_unique<TScriptedPort>(FakeClock, std::set<std::uint32_t> {1}),
                  FakeClock);
    auto &line = static_cast<TScriptedPort &>(*kest.PortHandle);
    ASSERT_TRUE(line.Open(1));
    line.WriteFails = true;
    EXPECT_EQ(kest.ExchangeFrame(0x51, 0, CommandWaitFactor), Result::rcLinkFailure);
    line.Close();
}

// The port never falls silent here, so a read timeout cannot end the exchange; only its overall
// limits can.
TEST_F(LinkTest, EndlessNoiseEndsWithinTheTimeLimits)
{
    struct NoiseCase
    {
        const char *Name;
        std::function<std::uint8_t()> Noise;
        // In units of SearchWaitFactor, on top of a fixed 20 ms.
        std::uint64_t Limit;
    };
    // Shared by the calls of the second noise source: a start byte, then 599 zeros, then a start
    // byte again.
    std::uint32_t counter = 0;
    const std::vector<NoiseCase> cases = {
            {"bytes outside any frame", [] { return std::uint8_t {0x33}; }, 10},
            {"frames that never end",
             [&] { return (counter++ % 600 == 0) ? FrameStart : std::uint8_t {0x00}; }, 40},
            {"well-formed frames of another request",
             [frame = Frame(0x99, 0x51, {}), index = std::size_t {0}]() mutable {
                 // Goes round the same frame for ever. Its sequence 0x99 does not match, and
                 // skipping it must not start the time limit afresh.
                 return frame[index++ % frame.size()];
             },
             40},
    };
    for (const NoiseCase &noiseCase : cases) {
        SCOPED_TRACE(noiseCase.Name);
        auto port = std::make_unique<TScriptedPort>(FakeClock, std::set<std::uint32_t> {1});
        port->SetEndlessNoise(noiseCase.Noise);
        TKestLib kest(std::move(port), FakeClock);
        ASSERT_TRUE(kest.PortHandle->Open(1));
        const std::uint64_t start = FakeClock.NowMs();
        EXPECT_EQ(kest.ExchangeFrame(0x51, 0, SearchWaitFactor), Result::rcLinkFailure);
        EXPECT_LE(FakeClock.NowMs() - start, 20 + noiseCase.Limit * SearchWaitFactor);
        kest.PortHandle->Close();
    }
}

TEST_F(LinkTest, RefusesAPayloadThatCannotBeFramedWithoutSendingIt)
{
    StartReader({1}, {1});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    // Taken after the search, so that any further write shows.
    const std::size_t writes = Port->Written.size();
    Kest->TxBuffer.fill(0xFF); // every byte needs two on the wire
    // What counts is the size after stuffing: 252 bytes of 0xFF take 504 on the wire before the
    // framing, while the 300 zeros below stay 300 and pass.
    EXPECT_EQ(Kest->SendCommand(0x52, 252), Result::rcLinkFailure);
    EXPECT_EQ(Kest->SendCommand(0x52, 513), Result::rcLinkFailure);
    EXPECT_EQ(Port->Written.size(), writes);
    // A refused payload says nothing about the reader, so it does not count towards losing it.
    EXPECT_EQ(Kest->FailureCount, 0);
    Kest->TxBuffer.fill(0x00);
    EXPECT_EQ(Kest->SendCommand(0x52, 300), Result::rcSuccess);
}

TEST_F(LinkTest, FindsTheReaderOnATheThirdPort)
{
    StartReader({1, 2, 3}, {3});
    EXPECT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    EXPECT_THAT(Status.Texts,
                ElementsAre("Search reader at COM1", "Search reader at COM2",
                            "Search reader at COM3", "Reader 12.34.56.78 at COM3"));
    EXPECT_EQ(Kest->PortNumber, 3u);
    EXPECT_THAT(Kest->ReaderId, ElementsAre(0x12, 0x34, 0x56, 0x78));
    // Identify, then halt, then the command itself.
    const auto commands = CommandsSent();
    // Only the end is compared, because the unanswered identify requests on COM1 and COM2 come
    // before it.
    EXPECT_THAT(std::vector(commands.end() - 3, commands.end()),
                ElementsAre(cmIdentify, cmHalt, cmIdentify));
}

TEST_F(LinkTest, SwitchesASlowReaderTo115200)
{
    // Lowest byte first again, hence de.ad.be.ef in the status text.
    ReaderIdentity = {0xEF, 0xBE, 0xAD, 0xDE};
    StartReader({1}, {1}, {9600});
    // The command waiting in the transmit buffer goes out unchanged after the search.
    Kest->TxBuffer[0] = 0x04;
    Kest->TxBuffer[1] = 0xAB;
    EXPECT_EQ(Kest->SendCommand(0x45, 2), Result::rcSuccess);
    // The search sends a payload of its own with the speed command, and that must not end up in
    // the waiting command.
    EXPECT_EQ(Requests.back().Payload, (Bytes {0x04, 0xAB}));
    std::vector<std::pair<std::uint8_t, std::uint32_t>> sent;
    // Written is decoded again because Request does not hold the speed a frame was sent at.
    for (const auto &frame : Port->Written)
        sent.emplace_back(DecodeRequest(frame.Bytes).Command, frame.Speed);
    EXPECT_THAT(sent,
                ElementsAre(std::pair {cmIdentify, 115200u}, std::pair {cmIdentify, 57600u},
                            std::pair {cmIdentify, 38400u}, std::pair {cmIdentify, 19200u},
                            std::pair {cmIdentify, 9600u}, std::pair {cmHalt, 9600u},
                            std::pair {cmSetSpeed, 9600u}, std::pair {cmIdentify, 115200u},
                            std::pair {cmHalt, 115200u}, std::pair {0x45, 115200u}));
    EXPECT_EQ(Status.Texts.back(), "Reader de.ad.be.ef at COM1");
}

TEST_F(LinkTest, GivesUpOnAReaderThatNeverReaches115200)
{
    // The reader is found at 9600 again after each switch, so without a bound the search would
    // restart for ever.
    SwitchesSpeed = false;
    StartReader({1}, {1}, {9600});
    EXPECT_EQ(Kest->SendCommand(0x45, 0), Result::rcLinkFailure);
    EXPECT_EQ(Status.Texts.back(), "No reader");
    const auto commands = CommandsSent();
    const auto switches = std::count(commands.begin(), commands.end(), cmSetSpeed);
    // COM1 is searched twice: first, and again after COM2 cannot be opened.
    EXPECT_EQ(switches, 2 * MaxSpeedRestarts) << "a bounded number of restarts on each visit";
}

TEST_F(LinkTest, IdentifyAnswersThatAreNoReader)
{
    std::vector<Bytes> answers;
    for (std::size_t length : {39, 41})
        answers.push_back(Bytes(length, 0));
    // Each round spoils one of these bytes in an otherwise good answer, so each has to be checked
    // by itself.
    for (std::size_t mark : {21, 22, 23}) {
        Bytes answer = IdentifyAnswer(Identity);
        answer[mark] ^= 0x01;
        answers.push_back(answer);
    }
    for (const Bytes &identify : answers) {
        SCOPED_TRACE(identify.size());
        auto port = std::make_unique<TScriptedPort>(
                FakeClock, std::set<std::uint32_t> {1}, [&](const auto &written, auto &line) {
                    const Request request = DecodeRequest(written.Bytes);
                    line.AnswerFrame(request.Sequence, request.Command, identify);
                });
        TKestLib kest(std::move(port), FakeClock);
        kest.Owner = &Status;
        // The reader does answer, but an answer that fails the checks counts as no reader, and the
        // command fails with the search.
        EXPECT_EQ(kest.SendCommand(cmIdentify, 0), Result::rcLinkFailure);
        EXPECT_EQ(Status.Texts.back(), "No reader");
    }
}

TEST_F(LinkTest, NoPortAtAll)
{
    StartReader({}, {});
    EXPECT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcLinkFailure);
    // One text for the remembered port COM1, 255 for the pass from COM1 to COM255 that follows
    // when it cannot be opened, and one for the result: 1 + 255 + 1 = 257.
    ASSERT_EQ(Status.Texts.size(), 257u);
    EXPECT_EQ(Status.Texts[0], "Search reader at COM1");
    EXPECT_EQ(Status.Texts[1], "Search reader at COM1");
    EXPECT_EQ(Status.Texts[255], "Search reader at COM255");
    EXPECT_EQ(Status.Texts[256], "No reader");
    // The pass leaves the number one past the last port tried.
    EXPECT_EQ(Kest->PortNumber, 256u);
    EXPECT_TRUE(Port->Written.empty());

    Status.Texts.clear();
    EXPECT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcLinkFailure);
    // The next search starts at the remembered number, here 256, and goes back to COM1 when that
    // does not open.
    EXPECT_EQ(Status.Texts[0], "Search reader at COM256");
    EXPECT_EQ(Status.Texts[1], "Search reader at COM1");
    EXPECT_EQ(Status.Texts[2], "Search reader at COM2");
}

TEST_F(LinkTest, MapsTheReaderStatusCodes)
{
    struct StatusCase
    {
        std::uint8_t Code;
        Result Expected;
        std::size_t Sends;
    };
    // ExchangeFrame reports 0x55 as rcReaderSuccess, SendCommand as plain success. A code such as
    // 0x2B comes through as its own number, and 0xF5, which is 245, takes the first send and three
    // more.
    const std::vector<StatusCase> cases = {
            {0x55, Result::rcSuccess, 1},
            {0x07, Result::rcNoCard, 1},
            {0x2B, Result {0x2B}, 1},
            // Above 240 the code counts as a link failure and the command goes out again.
            {0xF5, Result {0xF5}, 4},
    };
    StartReader({1}, {1});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    for (const StatusCase &statusCase : cases) {
        SCOPED_TRACE(statusCase.Code);
        Answer = [code = statusCase.Code](const Request &request, TScriptedPort &line) {
            line.AnswerStatus(request.Sequence, code);
        };
        Requests.clear();
        EXPECT_EQ(Kest->SendCommand(0x51, 0), statusCase.Expected);
        EXPECT_EQ(Requests.size(), statusCase.Sends);
        // Keeps the cases apart, as failed commands add up until the library searches for the
        // reader again.
        Kest->FailureCount = 0;
    }
}

TEST_F(LinkTest, RetriesAFailingCommandUpToFourSends)
{
    StartReader({1}, {1});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    // Silent for three sends, then an empty success answer to the fourth.
    Answer = [calls = 0](const Request &request, TScriptedPort &line) mutable {
        if (++calls == 4)
            line.AnswerFrame(request.Sequence, request.Command, {});
    };
    // Three failed commands stand before this one. Its own unanswered sends do not add to them,
    // and its success clears the count.
    Kest->FailureCount = 3;
    Requests.clear();
    EXPECT_EQ(Kest->SendCommand(0x51, 0), Result::rcSuccess);
    EXPECT_EQ(Requests.size(), 4u);
    EXPECT_EQ(Kest->FailureCount, 0);
}

TEST_F(LinkTest, LosesAndFindsTheReaderAgainOnTheFifthFailingCommand)
{
    // The reader sits on COM2 so that the later search shows where it starts: at the port last
    // used, not at COM1.
    StartReader({1, 2}, {2});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    Unplugged = true;
    for (int command = 1; command <= 4; ++command) {
        Requests.clear();
        EXPECT_EQ(Kest->SendCommand(0x51, 0), Result::rcLinkFailure);
        EXPECT_EQ(Requests.size(), 4u);
    }
    // Commands are counted, not sends: sixteen sends have failed by now.
    EXPECT_EQ(Kest->FailureCount, 4);

    // The reader is plugged back in while the fifth command fails.
    Status.Texts.clear();
    Requests.clear();
    // Four sends of the command fail first, so the fifth request is the search's identify.
    PlugBackAtRequest = 5;
    EXPECT_EQ(Kest->SendCommand(0x51, 0), Result::rcSuccess);
    // After the search the command goes out once more, and its caller sees only the success.
    EXPECT_THAT(CommandsSent(), ElementsAre(0x51, 0x51, 0x51, 0x51, cmIdentify, cmHalt, 0x51));
    EXPECT_THAT(Status.Texts,
                ElementsAre("Lost reader", "Search reader at COM2", "Reader 12.34.56.78 at COM2"));
    EXPECT_EQ(Kest->FailureCount, 0);
}

TEST_F(LinkTest, SaysFarewellOnlyOnAnOpenPort)
{
    StartReader({1}, {1});
    // No command was sent, so the port was never opened and the destructor has nobody to take
    // leave of.
    Kest.reset();
    EXPECT_TRUE(Requests.empty());

    StartReader({1}, {1});
    ASSERT_EQ(Kest->SendCommand(cmIdentify, 0), Result::rcSuccess);
    // Drops the search's requests, so that only what the destructor sends is left to compare.
    Requests.clear();
    Kest.reset();
    EXPECT_THAT(CommandsSent(), ElementsAre(cmFarewell));
}

} // namespace
} // namespace ruzor::test
