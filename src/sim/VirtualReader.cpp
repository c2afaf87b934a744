/*
 * Plays a serial-line card reader for tests: bytes sent at a given line speed are gathered into
 * frames, and each good frame is answered with the bytes the reader would send back. Receive
 * gathers, HandleFrame records the request, lets the watcher act and applies the faults a test has
 * ordered, and Execute carries out what is left on the card in the field. A half-gathered frame,
 * the accepted speeds, the detected UID and the pending fault counts last from one call to the
 * next. Order therefore matters: selecting again needs an earlier successful detection, and a
 * speed change governs every byte after it.
 */
#include "VirtualReader.h"

#include <algorithm>
#include <utility>

namespace ruzor::sim {

namespace {

constexpr std::uint32_t WorkingSpeed = 115200;
// The one payload rqSetSpeed takes; the comparison covers the length too, so a shorter or longer
// one is a bad request.
constexpr std::array<std::uint8_t, 2> SwitchTo115200 = {0x02, 0x07};

// The identify answer: type marks at bytes 21..23, the identity at bytes 32..35.
constexpr std::size_t TypeMarkOffset = 21;
constexpr std::array<std::uint8_t, 3> TypeMarks = {0x1C, 0x03, 0x00};
constexpr std::size_t ReaderIdOffset = 32;
// Identify copies the four identity bytes without a bounds check of its own; this keeps them
// inside the answer.
static_assert(ReaderIdOffset + 4 <= IdentifyAnswerSize);

// Authentication request: mode, block, then a key or a slot set.
enum AuthenticationMode : std::uint8_t {
    amSlotsKeyA = 0,
    amSlotsKeyB = 1,
    amGivenKeyA = 2,
    // The highest mode: AuthenticateCard refuses a larger first byte by comparing with this one.
    amGivenKeyB = 3,
};
// Both forms have this size: mode, block and six more bytes. A given key fills all six; a slot set
// uses the first four and the last two are ignored.
constexpr std::size_t AuthenticationRequestSize = 8;
constexpr std::size_t AuthenticationKeyOffset = 2;
constexpr std::size_t WriteRequestSize = 1 + CardBlockSize;
// The card exchange request starts with this byte; the bytes for the card follow.
constexpr std::uint8_t CardExchangeMark = 0x01;

ReaderStatus StatusOf(CardReply reply)
{
    switch (reply) {
    case CardReply::crDone:
        return stSuccess;
    case CardReply::crNotAuthenticated:
        return stNotAuthenticated;
    case CardReply::crDenied:
        return stDeniedByAccessBits;
    case CardReply::crSilent:
        // Leaves the switch, so that a value outside the enumerators also ends as stCardSilent.
        break;
    }
    return stCardSilent;
}

} // namespace

TVirtualReader::TVirtualReader() = default;

std::vector<std::uint8_t> TVirtualReader::Receive(std::span<const std::uint8_t> bytes,
                                                  std::uint32_t lineSpeed)
{
    std::vector<std::uint8_t> out;
    if (!Plugged || Noisy)
        return out;
    // The speed is looked up for each byte because a frame handled in this loop may change it:
    // after a speed change sent at another speed, the remaining bytes of the same call are already
    // garbage.
    for (std::uint8_t byte : bytes) {
        // At a speed the reader is not set to, the line carries only garbage for it, which
        // breaks any frame being gathered.
        if (!CurrentSpeeds.contains(lineSpeed)) {
            Receiver.Reset();
            continue;
        }
        if (!Receiver.Feed(byte))
            continue;
        const auto content = Receiver.Content();
        // The size test protects HandleFrame, which reads two bytes and subtracts FrameOverhead
        // from the size. A frame failing either test gets no answer.
        if (content.size() < FrameOverhead || !Receiver.CheckIsGood())
            continue;
        HandleFrame(content, lineSpeed, out);
    }
    return out;
}

void TVirtualReader::HandleFrame(std::span<const std::uint8_t> content, std::uint32_t lineSpeed,
                                 std::vector<std::uint8_t> &out)
{
    const std::uint8_t sequence = content[0];
    const std::uint8_t command = content[1];
    const auto payload = content.subspan(2, content.size() - FrameOverhead);
    // Recorded before the watcher and the faults, so a request that gets a forced status or no
    // answer is still listed.
    ReceivedRequests.push_back({sequence, command, {payload.begin(), payload.end()}});
    Frames.push_back({true, lineSpeed, sequence, command, {payload.begin(), payload.end()}});
    if (Watcher) {
        // The watcher runs out of its place, so that it may replace itself, and goes back with
        // what it counted unless it did.
        RequestWatcher watcher = std::exchange(Watcher, nullptr);
        // Cleared just before the call, so only a WatchRequests made while the watcher runs
        // counts. An empty watcher set there counts too and ends the watching.
        WatcherReplaced = false;
        watcher(ReceivedRequests.back());
        if (!WatcherReplaced)
            Watcher = std::move(watcher);
        // A reader unplugged by the watcher takes this request no more.
        if (!Plugged || Noisy)
            return;
    }

    Answer answer;
    // Checked after the watcher, so a fault it orders already applies to this request. A forced
    // status comes before a dropped write and does not use one up; in both cases the card is not
    // touched.
    if (StatusAnswersDue > 0) {
        --StatusAnswersDue;
        answer = {StatusCommand, {DueStatus}};
    } else if (command == rqWriteBlock && DroppedWritesDue > 0) {
        --DroppedWritesDue;
        answer = {StatusCommand, {stSuccess}};
    } else {
        answer = Execute(command, payload);
    }
    // Every content byte may need stuffing; start and end bytes are never stuffed.
    std::vector<std::uint8_t> frame(2 * (answer.Payload.size() + FrameOverhead) + 2);
    const auto length = BuildFrame(sequence, answer.Command, answer.Payload, frame);
    // Without a frame nothing is sent, and garbage or stale answers still due wait for the next
    // one.
    if (!length)
        return;
    frame.resize(*length);
    for (; GarbageDue > 0; --GarbageDue)
        out.push_back(NoiseByte());
    // The stale frame is the previous answer with its old sequence number, sent ahead of the right
    // one. With two due after answer A1, the next requests get A1 A2 and then A2 A3. If there is
    // no earlier answer, the count is kept.
    if (StaleAnswersDue > 0 && !LastAnswerFrame.empty()) {
        --StaleAnswersDue;
        out.insert(out.end(), LastAnswerFrame.begin(), LastAnswerFrame.end());
    }
    out.insert(out.end(), frame.begin(), frame.end());
    LastAnswerFrame = std::move(frame);
    // Only the real answer is recorded, not the garbage or the stale frame sent before it.
    Frames.push_back({false, lineSpeed, sequence, answer.Command, answer.Payload});
}

TVirtualReader::Answer TVirtualReader::Execute(std::uint8_t command,
                                               std::span<const std::uint8_t> payload)
{
    const auto status = [](ReaderStatus code) {
        return Answer {StatusCommand, {static_cast<std::uint8_t>(code)}};
    };
    switch (command) {
    case rqIdentify:
        if (!payload.empty())
            return status(stBadRequest);
        return Identify();
    case rqSetSpeed:
        if (!std::equal(payload.begin(), payload.end(), SwitchTo115200.begin(),
                        SwitchTo115200.end()))
            return status(stBadRequest);
        // This answer still goes out at the old speed; the next request must come at 115200.
        CurrentSpeeds = {WorkingSpeed};
        return status(stSuccess);
    case rqFarewell:
    case rqFieldReset:
        if (!payload.empty())
            return status(stBadRequest);
        ResetField();
        return status(stSuccess);
    case rqHalt:
        if (!payload.empty())
            return status(stBadRequest);
        // An empty field is no error here, unlike in the commands that need a card.
        if (Card)
            Card->Halt();
        return status(stSuccess);
    case rqDetect:
        // One payload byte is accepted, but its value plays no part.
        if (payload.size() > 1)
            return status(stBadRequest);
        return Detect();
    case rqSelectAgain:
        if (!payload.empty())
            return status(stBadRequest);
        return SelectAgain();
    case rqAuthenticate:
        return AuthenticateCard(payload);
    case rqReadBlock:
        return ReadCardBlock(payload);
    case rqWriteBlock:
        return WriteCardBlock(payload);
    case rqCardExchange:
        return ExchangeWithCard(payload);
    default:
        return status(stBadRequest);
    }
}

TVirtualReader::Answer TVirtualReader::Identify()
{
    // Created at full size and zeroed, since the copies below overwrite bytes and do not append;
    // whatever they leave alone stays zero.
    Answer answer {rqIdentify, std::vector<std::uint8_t>(IdentifyAnswerSize, 0)};
    std::copy(TypeMarks.begin(), TypeMarks.end(), answer.Payload.begin() + TypeMarkOffset);
    std::copy(ReaderId.begin(), ReaderId.end(), answer.Payload.begin() + ReaderIdOffset);
    return answer;
}

// Keeps DetectedUid, so the same card can be selected again after a field reset.
void TVirtualReader::ResetField()
{
    if (Card)
        Card->PowerUp();
}

TVirtualReader::Answer TVirtualReader::Detect()
{
    // A fresh detection starts with the field off and on, so that a halted card answers too.
    ResetField();
    // A failed detection leaves the UID of the last successful one in place.
    if (!Card || !Card->Select())
        return {StatusCommand, {stNoCard}};
    const auto uid = Card->Uid();
    DetectedUid.assign(uid.begin(), uid.end());
    const auto atqa = Card->Atqa();
    // ATQA, SAK, then the UID: a four-byte UID makes a payload of seven bytes.
    Answer answer {rqDetect, {atqa[0], atqa[1], Card->Sak()}};
    answer.Payload.insert(answer.Payload.end(), uid.begin(), uid.end());
    return answer;
}

TVirtualReader::Answer TVirtualReader::SelectAgain()
{
    // The reader selects the card it detected by its UID; another card does not answer that,
    // unless the reader selects whatever card it finds.
    if (!Card || DetectedUid.empty()
        || (!ReselectAnyCard
            && !std::equal(DetectedUid.begin(), DetectedUid.end(), Card->Uid().begin(),
                           Card->Uid().end()))
        || !Card->Select())
        return {StatusCommand, {stNoCard}};
    return {StatusCommand, {stSuccess}};
}

TVirtualReader::Answer TVirtualReader::AuthenticateCard(std::span<const std::uint8_t> payload)
{
    if (payload.size() != AuthenticationRequestSize || payload[0] > amGivenKeyB)
        return {StatusCommand, {stBadRequest}};
    if (!Card)
        return {StatusCommand, {stNoCard}};
    const std::uint8_t mode = payload[0];
    const std::uint8_t block = payload[1];
    const KeyType keyType =
            mode == amSlotsKeyA || mode == amGivenKeyA ? KeyType::ktKeyA : KeyType::ktKeyB;
    if (mode == amGivenKeyA || mode == amGivenKeyB) {
        ClassicKey key {};
        std::copy_n(payload.begin() + AuthenticationKeyOffset, key.size(), key.begin());
        if (!Card->Authenticate(keyType, block, key))
            return {StatusCommand, {stAuthenticationRefused}};
        return {StatusCommand, {stSuccess}};
    }
    // The slot set, low byte first.
    std::uint32_t slots = 0;
    // Bit n stands for slot n: the bytes 05 00 00 00 name slots 0 and 2.
    for (std::size_t i = 0; i < 4; ++i)
        slots |= static_cast<std::uint32_t>(payload[AuthenticationKeyOffset + i]) << (8 * i);
    // The first key relies on the selection the card already has; only later keys need a new one.
    bool tried = false;
    for (std::uint8_t slot = 0; slot < ReaderKeySlots; ++slot) {
        // Slots without a key are skipped without touching the card. If slots 0 and 2 are named
        // and loaded and only the second key fits, slot 0 is refused, the card is selected again,
        // and the answer carries 2.
        if ((slots >> slot & 1) == 0 || !KeyMemory[slot])
            continue;
        // A refused key halts the card: select it again before the next one.
        if (tried && !Card->Select())
            break;
        tried = true;
        if (Card->Authenticate(keyType, block, *KeyMemory[slot]))
            return {rqAuthenticate, {slot}};
    }
    return {StatusCommand, {stAuthenticationRefused}};
}

TVirtualReader::Answer TVirtualReader::ReadCardBlock(std::span<const std::uint8_t> payload)
{
    if (payload.size() != 1)
        return {StatusCommand, {stBadRequest}};
    if (!Card)
        return {StatusCommand, {stNoCard}};
    const ReadReply reply = Card->ReadBlock(payload[0]);
    if (reply.Reply != CardReply::crDone)
        return {StatusCommand, {StatusOf(reply.Reply)}};
    return {rqReadBlock, {reply.Data.begin(), reply.Data.end()}};
}

TVirtualReader::Answer TVirtualReader::WriteCardBlock(std::span<const std::uint8_t> payload)
{
    if (payload.size() != WriteRequestSize)
        return {StatusCommand, {stBadRequest}};
    if (!Card)
        return {StatusCommand, {stNoCard}};
    CardBlock data {};
    std::copy_n(payload.begin() + 1, data.size(), data.begin());
    // A write is answered with a status either way; a read answers with its own command code when
    // it succeeds.
    return {StatusCommand, {StatusOf(Card->WriteBlock(payload[0], data))}};
}

TVirtualReader::Answer TVirtualReader::ExchangeWithCard(std::span<const std::uint8_t> payload)
{
    if (payload.size() < 2 || payload[0] != CardExchangeMark)
        return {StatusCommand, {stBadRequest}};
    if (!Card)
        return {StatusCommand, {stNoCard}};
    auto answer = Card->Transceive(payload.subspan(1));
    if (!answer)
        return {StatusCommand, {stCardSilent}};
    // An answer frame carries at most this much payload.
    if (answer->size() > MaxAnswerPayload)
        answer->resize(MaxAnswerPayload);
    return {rqCardExchange, std::move(*answer)};
}

void TVirtualReader::SelectAgainAnyCard(bool any)
{
    ReselectAnyCard = any;
}

void TVirtualReader::LayCard(std::unique_ptr<TSimCard> card)
{
    // Destroys a card still lying in the field. DetectedUid stays, so a card with another UID
    // normally has to be detected first.
    Card = std::move(card);
    ++Lays;
    if (Card)
        Card->PowerUp();
}

std::unique_ptr<TSimCard> TVirtualReader::TakeCard()
{
    // Ownership goes to the caller and the moved-from pointer is null, so the field is empty
    // afterwards.
    return std::move(Card);
}

TSimCard *TVirtualReader::CardInField()
{
    // The reader still owns the card; null means an empty field.
    return Card.get();
}

void TVirtualReader::WatchRequests(RequestWatcher watcher)
{
    Watcher = std::move(watcher);
    WatcherReplaced = true;
}

void TVirtualReader::AnswerStatusNext(std::size_t count, std::uint8_t status)
{
    // Replaces a count still pending instead of adding to it, so zero cancels; the other fault
    // counts work the same way.
    StatusAnswersDue = count;
    DueStatus = status;
}

void TVirtualReader::SendStaleNext(std::size_t count)
{
    StaleAnswersDue = count;
}

void TVirtualReader::DropWritesNext(std::size_t count)
{
    DroppedWritesDue = count;
}

void TVirtualReader::SendGarbageNext(std::size_t bytes)
{
    // The whole amount goes out ahead of the next answer, not that many bytes before each one.
    GarbageDue = bytes;
}

void TVirtualReader::ClearRequests()
{
    // Clears the records only: the last answer stays available for SendStaleNext.
    ReceivedRequests.clear();
    Frames.clear();
}

void TVirtualReader::SetAnswerSpeeds(std::set<std::uint32_t> speeds)
{
    // Takes effect at once and is also what Plug restores after a speed change.
    PowerOnSpeeds = speeds;
    CurrentSpeeds = std::move(speeds);
}

void TVirtualReader::SetReaderId(std::array<std::uint8_t, 4> bytes32To35)
{
    ReaderId = bytes32To35;
}

void TVirtualReader::PreloadKey(std::uint8_t slot, std::array<std::uint8_t, 6> key)
{
    // Throws std::out_of_range for a slot that does not exist.
    KeyMemory.at(slot) = key;
}

void TVirtualReader::Unplug()
{
    Plugged = false;
    Receiver.Reset();
}

void TVirtualReader::Plug()
{
    // Plugging in a reader that is already plugged must not undo its speed or forget the detected
    // card. A real power-up does both, but keeps the card, the loaded keys and the pending faults.
    if (Plugged)
        return;
    Plugged = true;
    CurrentSpeeds = PowerOnSpeeds;
    Receiver.Reset();
    DetectedUid.clear();
    ResetField();
}

void TVirtualReader::SetNoise(bool on)
{
    Noisy = on;
    Receiver.Reset();
}

std::uint8_t TVirtualReader::NoiseByte()
{
    // xorshift32: garbage that repeats from run to run.
    NoiseState ^= NoiseState << 13;
    NoiseState ^= NoiseState >> 17;
    NoiseState ^= NoiseState << 5;
    return static_cast<std::uint8_t>(NoiseState >> 24);
}

} // namespace ruzor::sim
