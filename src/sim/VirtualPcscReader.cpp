#include "VirtualPcscReader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>

namespace ruzor::sim {

namespace {

std::string HexBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        std::array<char, 4> digits {};
        std::snprintf(digits.data(), digits.size(), text.empty() ? "%02X" : " %02X", byte);
        text += digits.data();
    }
    return text;
}

// The controls vpcd sends as one-byte messages.
enum ViccControl : std::uint8_t {
    vcPowerOff = 0x00,
    vcPowerOn = 0x01,
    vcReset = 0x02,
    vcAtrRequest = 0x04,
};

bool IsControl(std::span<const std::uint8_t> message)
{
    return message.size() == 1
            && (message[0] == vcPowerOff || message[0] == vcPowerOn || message[0] == vcReset
                || message[0] == vcAtrRequest);
}

// The SAK bit of a card that speaks ISO/IEC 14443-4.
constexpr std::uint8_t SakIso14443_4 = 0x20;
// RATS with the largest frame the reader takes (256 bytes) and CID 0.
constexpr std::array<std::uint8_t, 2> Rats = {0xE0, 0x80};
// T0 of an ATS: bits 0x10, 0x20 and 0x40 say that TA, TB and TC follow it.
constexpr std::uint8_t AtsInterfaceBytes = 0x70;
// I-blocks without CID, NAD or chaining; the low bit is the block number.
constexpr std::uint8_t IBlock = 0x02;

// The ATR opens with TS 3B and T0 (TD1 follows; the number of historical bytes in the low
// nibble), then TD1 80 and TD2 01 (protocol T=1), the historical bytes and the check byte TCK.
constexpr std::uint8_t AtrInitial = 0x3B;
constexpr std::uint8_t AtrHistoricalFollow = 0x80;
constexpr std::array<std::uint8_t, 2> AtrProtocolBytes = {0x80, 0x01};
constexpr std::size_t MaxHistoricalBytes = 15;
// The historical bytes of a storage card: category 80, then the application identifier (tag 4F,
// length 0C) of the storage-card registration A0 00 00 03 06, the standard byte (03: ISO/IEC
// 14443 type A up to anticollision and select), the two card-name bytes and four bytes 00.
constexpr std::array<std::uint8_t, 15> StorageHistorical = {
        0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t CardNameOffset = 9;
constexpr std::uint8_t SakClassic1K = 0x08;
constexpr std::uint8_t SakClassic4K = 0x18;

// The bytes of an ATS after TL, T0 and the interface bytes T0 announces, bounded by both TL and
// what the card sent.
std::span<const std::uint8_t> HistoricalBytesOf(std::span<const std::uint8_t> ats)
{
    if (ats.size() < 2)
        return {};
    const std::size_t length = std::min<std::size_t>(ats[0], ats.size());
    const std::size_t start = 2 + std::popcount(static_cast<unsigned>(ats[1] & AtsInterfaceBytes));
    if (start >= length)
        return {};
    return ats.subspan(start, std::min(length - start, MaxHistoricalBytes));
}

// APDU layout: CLA INS P1 P2, then Lc and data, or Le.
constexpr std::size_t HeaderSize = 4;
constexpr std::size_t LengthOffset = 4;
constexpr std::uint8_t StorageClass = 0xFF;
enum StorageInstruction : std::uint8_t {
    siGetData = 0xCA,
    siLoadKey = 0x82,
    siAuthenticate = 0x86,
    siReadBinary = 0xB0,
    siUpdateBinary = 0xD6,
};
enum GetDataKind : std::uint8_t { gdUid = 0x00, gdAts = 0x01 };

// General Authenticate: version 01, block (high byte first), key type, key slot.
constexpr std::size_t AuthenticateDataSize = 5;
constexpr std::uint8_t AuthenticateVersion = 0x01;
constexpr std::uint8_t KeyTypeA = 0x60;
constexpr std::uint8_t KeyTypeB = 0x61;
constexpr std::size_t KeySize = std::tuple_size_v<ClassicKey>;
// Load Keys' P1: 00 a volatile key, 20 a key in non-volatile memory.
constexpr std::uint8_t VolatileKey = 0x00;
constexpr std::uint8_t NonVolatileKey = 0x20;
constexpr std::uint8_t SessionKeyNumber = 0x20;
constexpr std::uint8_t FirstNumberBeyondSlots = PcscKeySlots;

// Where a Load Keys puts its key: the key number, or the status word that refuses it.
struct KeyPlace
{
    StatusWord Status = swSuccess;
    std::uint8_t Number = 0;
};

KeyPlace PlaceOfLoad(ReaderKeys keys, std::uint8_t p1, std::uint8_t p2)
{
    const bool slot = p2 < FirstNumberBeyondSlots;
    switch (keys) {
    case ReaderKeys::rkSlots:
        if (p1 != VolatileKey)
            return {swNotAllowed};
        return slot ? KeyPlace {swSuccess, p2} : KeyPlace {swNotFound};
    case ReaderKeys::rkSession:
        if ((p1 == VolatileKey && p2 == SessionKeyNumber) || (p1 == NonVolatileKey && slot))
            return {swSuccess, p2};
        return {swAuthenticationRefused};
    case ReaderKeys::rkKeyType:
        if (p1 == VolatileKey && (p2 == KeyTypeA || p2 == KeyTypeB))
            return {swSuccess, p2};
        return {swKeyPlaceUnknown};
    case ReaderKeys::rkNonVolatile:
        if (p1 != NonVolatileKey)
            return {swNotAllowed};
        return slot ? KeyPlace {swSuccess, p2} : KeyPlace {swNotFound};
    case ReaderKeys::rkNone:
        break;
    }
    return {swNotSupported};
}

// True when General Authenticate may name a key by this number.
bool IsKeyNumber(ReaderKeys keys, std::uint8_t number)
{
    switch (keys) {
    case ReaderKeys::rkSession:
        return number < FirstNumberBeyondSlots || number == SessionKeyNumber;
    case ReaderKeys::rkKeyType:
        return number == KeyTypeA || number == KeyTypeB;
    case ReaderKeys::rkSlots:
    case ReaderKeys::rkNonVolatile:
    case ReaderKeys::rkNone:
        break;
    }
    return number < FirstNumberBeyondSlots;
}

// An APDU with a header and Le only.
bool IsHeaderAndLe(std::span<const std::uint8_t> apdu)
{
    return apdu.size() == HeaderSize + 1;
}

// An APDU with a header, Lc and exactly that many data bytes.
bool IsHeaderAndData(std::span<const std::uint8_t> apdu, std::size_t dataSize)
{
    return apdu.size() == HeaderSize + 1 + dataSize && apdu[LengthOffset] == dataSize;
}

unsigned BlockAddress(std::uint8_t high, std::uint8_t low)
{
    return static_cast<unsigned>(high) << 8 | low;
}

std::vector<std::uint8_t> Status(StatusWord status)
{
    return {static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status & 0xFF)};
}

std::vector<std::uint8_t> WithStatus(std::span<const std::uint8_t> data, StatusWord status)
{
    std::vector<std::uint8_t> answer(data.begin(), data.end());
    const auto statusBytes = Status(status);
    answer.insert(answer.end(), statusBytes.begin(), statusBytes.end());
    return answer;
}

StatusWord StatusOf(CardReply reply)
{
    switch (reply) {
    case CardReply::crDone:
        return swSuccess;
    case CardReply::crNotAuthenticated:
    case CardReply::crDenied:
        return swSecurityNotSatisfied;
    case CardReply::crSilent:
        break;
    }
    return swCardSilent;
}

// A message to vpcd: its length, high byte first, then the bytes.
void AppendMessage(std::span<const std::uint8_t> message, std::vector<std::uint8_t> &out)
{
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(message.size() & 0xFF));
    out.insert(out.end(), message.begin(), message.end());
}

} // namespace

std::optional<ReaderKeys> ReaderKeysNamed(std::string_view name)
{
    if (name == "slots")
        return ReaderKeys::rkSlots;
    if (name == "session")
        return ReaderKeys::rkSession;
    if (name == "keytype")
        return ReaderKeys::rkKeyType;
    if (name == "nonvolatile")
        return ReaderKeys::rkNonVolatile;
    if (name == "none")
        return ReaderKeys::rkNone;
    return std::nullopt;
}

std::vector<std::uint8_t> MakeAtr(std::uint8_t sak, std::span<const std::uint8_t> ats,
                                  std::optional<StorageCardName> name)
{
    std::vector<std::uint8_t> historical;
    if (sak & SakIso14443_4) {
        const auto fromAts = HistoricalBytesOf(ats);
        historical.assign(fromAts.begin(), fromAts.end());
    } else {
        historical.assign(StorageHistorical.begin(), StorageHistorical.end());
        // The card name: 00 01 for MIFARE Classic 1K, 00 02 for 4K, FF and the SAK for others.
        historical[CardNameOffset] = sak == SakClassic1K || sak == SakClassic4K ? 0x00 : 0xFF;
        historical[CardNameOffset + 1] = sak == SakClassic1K ? 0x01
                : sak == SakClassic4K                        ? 0x02
                                                             : sak;
        if (name)
            std::copy(name->begin(), name->end(), historical.begin() + CardNameOffset);
    }
    std::vector<std::uint8_t> atr;
    atr.push_back(AtrInitial);
    atr.push_back(static_cast<std::uint8_t>(AtrHistoricalFollow | historical.size()));
    for (std::uint8_t byte : AtrProtocolBytes)
        atr.push_back(byte);
    for (std::uint8_t byte : historical)
        atr.push_back(byte);
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        check ^= atr[i];
    atr.push_back(check);
    return atr;
}

void TVirtualPcscReader::Insert(TSimCard &card)
{
    Card = &card;
    Step = ReceiveStep::rsLengthHigh;
    PowerUp();
}

void TVirtualPcscReader::Remove()
{
    Card = nullptr;
    Powered = false;
    CardAtr.clear();
    CardAts.reset();
}

void TVirtualPcscReader::LoadKey(std::uint8_t number, const ClassicKey &key)
{
    KeySlots.at(number) = key;
}

void TVirtualPcscReader::WatchApdus(ApduWatcher watcher)
{
    Watcher = std::move(watcher);
    WatcherReplaced = true;
}

void TVirtualPcscReader::DropWritesNext(std::size_t count)
{
    DroppedWritesDue = count;
}

std::vector<std::uint8_t> TVirtualPcscReader::Receive(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> out;
    for (std::uint8_t byte : bytes) {
        switch (Step) {
        case ReceiveStep::rsLengthHigh:
            Expected = static_cast<std::size_t>(byte) << 8;
            Step = ReceiveStep::rsLengthLow;
            continue;
        case ReceiveStep::rsLengthLow:
            Expected |= byte;
            Received = 0;
            Step = ReceiveStep::rsBody;
            if (Expected > 0)
                continue;
            break;
        case ReceiveStep::rsBody:
            // The bytes of a message too long to keep are counted, not kept.
            if (Received < Message.size())
                Message[Received] = byte;
            if (++Received < Expected)
                continue;
            break;
        }
        Step = ReceiveStep::rsLengthHigh;
        if (Expected > Message.size()) {
            MessageLog.push_back("-> a message of " + std::to_string(Expected)
                                 + " bytes, longer than the reader takes");
            const auto answer = Status(swWrongLength);
            MessageLog.push_back("<- " + HexBytes(answer));
            AppendMessage(answer, out);
            continue;
        }
        HandleMessage(std::span(Message).first(Expected), out);
    }
    return out;
}

void TVirtualPcscReader::HandleMessage(std::span<const std::uint8_t> message,
                                       std::vector<std::uint8_t> &out)
{
    if (IsControl(message)) {
        switch (message[0]) {
        case vcPowerOff:
            MessageLog.emplace_back("-> power off");
            Powered = false;
            break;
        case vcPowerOn:
        case vcReset:
            MessageLog.emplace_back(message[0] == vcPowerOn ? "-> power on" : "-> reset");
            PowerUp();
            break;
        case vcAtrRequest:
            AppendMessage(CardAtr, out);
            break;
        }
        return;
    }
    MessageLog.push_back("-> " + HexBytes(message));
    if (Watcher) {
        // The watcher runs out of its place, so that it may replace itself, and goes back with
        // what it counted unless it did.
        ApduWatcher watcher = std::exchange(Watcher, nullptr);
        WatcherReplaced = false;
        watcher(message);
        if (!WatcherReplaced)
            Watcher = std::move(watcher);
    }
    std::vector<std::uint8_t> answer;
    if (Substitute) {
        answer = std::move(*Substitute);
        Substitute.reset();
    } else {
        answer = Execute(message);
    }
    MessageLog.push_back("<- " + HexBytes(answer));
    AppendMessage(answer, out);
}

void TVirtualPcscReader::PowerUp()
{
    CardAts.reset();
    BlockNumber = 0;
    if (!Card) {
        Powered = false;
        return;
    }
    // The field comes on: the card starts afresh, unauthenticated, and is selected. The SAK is
    // asked only now, as a card may change it at a power-up.
    Card->PowerUp();
    Card->Select();
    const std::uint8_t sak = Card->Sak();
    if (sak & SakIso14443_4) {
        const auto ats = Card->Transceive(Rats);
        // TL counts the whole ATS and is one byte: anything longer is no ATS.
        if (ats && !ats->empty() && ats->size() <= 0xFF)
            CardAts = *ats;
    }
    CardAtr = MakeAtr(sak,
                      CardAts ? std::span<const std::uint8_t>(*CardAts)
                              : std::span<const std::uint8_t>(),
                      CardName);
    Powered = true;
}

std::vector<std::uint8_t> TVirtualPcscReader::Execute(std::span<const std::uint8_t> apdu)
{
    if (apdu.empty())
        return Status(swWrongLength);
    if (apdu[0] != StorageClass)
        return ExchangeWithCard(apdu);
    if (apdu.size() < HeaderSize)
        return Status(swWrongLength);
    switch (apdu[1]) {
    case siGetData:
        return GetData(apdu);
    case siLoadKey:
        return LoadKeyCommand(apdu);
    case siAuthenticate:
        return Authenticate(apdu);
    case siReadBinary:
        return ReadBinary(apdu);
    case siUpdateBinary:
        return UpdateBinary(apdu);
    default:
        return Status(swUnknownInstruction);
    }
}

bool TVirtualPcscReader::BlockExists(unsigned block) const
{
    // The reader knows the memory of a MIFARE Classic card from its SAK; any other card answers
    // for itself.
    if (const auto *classic = dynamic_cast<const TSimClassicCard *>(Card))
        return block < classic->BlockCount();
    return block <= 0xFF;
}

std::vector<std::uint8_t> TVirtualPcscReader::GetData(std::span<const std::uint8_t> apdu)
{
    if (!IsHeaderAndLe(apdu))
        return Status(swWrongLength);
    if ((apdu[2] != gdUid && apdu[2] != gdAts) || apdu[3] != 0x00)
        return Status(swWrongParameters);
    if (!Card || !Powered)
        return Status(swCardSilent);
    std::span<const std::uint8_t> data = Card->Uid();
    if (apdu[2] == gdAts) {
        if (!CardAts)
            return Status(swNotSupported);
        data = *CardAts;
    }
    // Le 00 asks for everything there is.
    const std::uint8_t le = apdu[LengthOffset];
    if (le != 0 && le < data.size())
        return Status(static_cast<StatusWord>(swWrongLe | data.size()));
    return WithStatus(data, swSuccess);
}

std::vector<std::uint8_t> TVirtualPcscReader::LoadKeyCommand(std::span<const std::uint8_t> apdu)
{
    if (!IsHeaderAndData(apdu, KeySize))
        return Status(swWrongLength);
    const KeyPlace place = PlaceOfLoad(Keys, apdu[2], apdu[3]);
    if (place.Status != swSuccess)
        return Status(place.Status);
    ClassicKey key {};
    std::copy_n(apdu.begin() + HeaderSize + 1, key.size(), key.begin());
    KeySlots[place.Number] = key;
    return Status(swSuccess);
}

std::vector<std::uint8_t> TVirtualPcscReader::Authenticate(std::span<const std::uint8_t> apdu)
{
    if (!IsHeaderAndData(apdu, AuthenticateDataSize))
        return Status(swWrongLength);
    if (apdu[2] != 0x00 || apdu[3] != 0x00)
        return Status(swWrongParameters);
    const auto data = apdu.subspan(HeaderSize + 1, AuthenticateDataSize);
    const std::uint8_t keyType = data[3];
    if (data[0] != AuthenticateVersion || (keyType != KeyTypeA && keyType != KeyTypeB))
        return Status(swWrongData);
    const std::uint8_t slot = data[4];
    if (!IsKeyNumber(Keys, slot))
        return Status(swNotFound);
    if (!KeySlots[slot])
        return Status(swNotAllowed);
    if (!Card || !Powered)
        return Status(swCardSilent);
    const unsigned block = BlockAddress(data[1], data[2]);
    if (!BlockExists(block))
        return Status(swNotFound);
    const bool accepted =
            Card->Authenticate(keyType == KeyTypeA ? KeyType::ktKeyA : KeyType::ktKeyB,
                               static_cast<std::uint8_t>(block), *KeySlots[slot]);
    return Status(accepted ? swSuccess : swAuthenticationRefused);
}

std::vector<std::uint8_t> TVirtualPcscReader::ReadBinary(std::span<const std::uint8_t> apdu)
{
    if (!IsHeaderAndLe(apdu) || apdu[LengthOffset] != CardBlockSize)
        return Status(swWrongLength);
    if (!Card || !Powered)
        return Status(swCardSilent);
    const unsigned block = BlockAddress(apdu[2], apdu[3]);
    if (!BlockExists(block))
        return Status(swNotFound);
    const ReadReply reply = Card->ReadBlock(static_cast<std::uint8_t>(block));
    if (reply.Reply != CardReply::crDone)
        return Status(StatusOf(reply.Reply));
    return WithStatus(reply.Data, swSuccess);
}

std::vector<std::uint8_t> TVirtualPcscReader::UpdateBinary(std::span<const std::uint8_t> apdu)
{
    if (!IsHeaderAndData(apdu, CardBlockSize))
        return Status(swWrongLength);
    if (DroppedWritesDue > 0) {
        --DroppedWritesDue;
        return Status(swSuccess);
    }
    if (!Card || !Powered)
        return Status(swCardSilent);
    const unsigned block = BlockAddress(apdu[2], apdu[3]);
    if (!BlockExists(block))
        return Status(swNotFound);
    CardBlock data {};
    std::copy_n(apdu.begin() + HeaderSize + 1, data.size(), data.begin());
    return Status(StatusOf(Card->WriteBlock(static_cast<std::uint8_t>(block), data)));
}

std::vector<std::uint8_t> TVirtualPcscReader::ExchangeWithCard(std::span<const std::uint8_t> apdu)
{
    // Without an ATS the card does not speak ISO/IEC 14443-4, and the reader sends it nothing.
    if (!Card || !Powered || !CardAts)
        return Status(swCardSilent);
    const auto pcb = static_cast<std::uint8_t>(IBlock | BlockNumber);
    std::vector<std::uint8_t> frame {pcb};
    frame.insert(frame.end(), apdu.begin(), apdu.end());
    const auto answer = Card->Transceive(frame);
    if (!answer || answer->empty() || (*answer)[0] != pcb)
        return Status(swCardSilent);
    BlockNumber ^= 1;
    const auto information = std::span<const std::uint8_t>(*answer).subspan(1);
    if (information.size() > MaxAnswerData)
        return Status(swNoDiagnosis);
    return WithStatus(information, swSuccess);
}

} // namespace ruzor::sim
