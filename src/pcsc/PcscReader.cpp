#include "PcscReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

namespace ruzor {

namespace {

constexpr std::uint16_t SwSuccess = 0x9000;
constexpr std::uint16_t SwOutOfRange = 0x6A82;
constexpr std::uint16_t SwNoAts = 0x6A81;

// Status words of a refused key or a refused access.
[[nodiscard]] bool IsRefusal(std::uint16_t status)
{
    return status == 0x6300 || status == 0x6982 || status == 0x6984 || status == 0x6986;
}

constexpr DWORD Protocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
// Load Keys' P1: a volatile key, or one in the reader's non-volatile memory.
constexpr std::uint8_t VolatileKey = 0x00;
constexpr std::uint8_t NonVolatileKey = 0x20;
constexpr std::uint8_t VolatileSlot = 0x00;
constexpr std::uint8_t SessionKeyNumber = 0x20;
constexpr std::uint8_t NonVolatileSlots = 0x20;
constexpr std::uint8_t KeyTypeA = 0x60;
constexpr std::uint8_t KeyTypeB = 0x61;
constexpr std::uint8_t BlockLength = 0x10;
constexpr std::uint8_t RatsStart = 0xE0;
// An I-block's PCB: bits 7, 6 and 2 clear, bit 1 set.
constexpr std::uint8_t IBlockMask = 0xE2;
constexpr std::uint8_t IBlockPcb = 0x02;

// The storage card ATR: 3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS C0 C1 ...; the card name in C0 C1.
constexpr std::array<std::uint8_t, 12> StorageAtrStart = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F,
                                                          0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};
constexpr std::size_t CardNameOffset = 13;
// The cards a storage card ATR names by 00 and one byte, with the SAK each answers with. A
// MIFARE Plus in security level 1 answers as the MIFARE Classic card it stands in for, and works
// as one; in level 2 it is no MIFARE Classic card.
struct NamedCard
{
    std::uint8_t Name;
    std::uint8_t Sak;
};
constexpr std::array<NamedCard, 7> NamedCards = {{
        {0x01, 0x08}, // MIFARE Classic 1K
        {0x02, 0x18}, // MIFARE Classic 4K
        {0x26, 0x09}, // MIFARE Mini
        {0x36, 0x08}, // MIFARE Plus 2K, security level 1
        {0x37, 0x18}, // MIFARE Plus 4K, security level 1
        {0x38, 0x10}, // MIFARE Plus 2K, security level 2
        {0x39, 0x11}, // MIFARE Plus 4K, security level 2
}};
constexpr std::uint8_t SakIso14443_4 = 0x20;

// The largest answer a reader gives to a short command: 256 data bytes and the status words.
constexpr std::size_t LargestAnswer = 258;

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The name says that the reader is a contactless one.
[[nodiscard]] bool IsContactless(const std::string &name)
{
    const std::string lowered = Lowered(name);
    return lowered.find("picc") != std::string::npos
            || lowered.find("contactless") != std::string::npos;
}

// Codes that say the card is gone or cannot be spoken to.
[[nodiscard]] bool IsCardGone(LONG code)
{
    return code == SCARD_W_REMOVED_CARD || code == SCARD_E_NO_SMARTCARD
            || code == SCARD_W_UNPOWERED_CARD || code == SCARD_W_UNRESPONSIVE_CARD
            || code == SCARD_W_RESET_CARD || code == SCARD_E_NOT_TRANSACTED
            || code == SCARD_E_PROTO_MISMATCH;
}

// Codes that say pcscd or the reader is gone.
[[nodiscard]] bool IsReaderGone(LONG code)
{
    return code == SCARD_E_NO_SERVICE || code == SCARD_E_SERVICE_STOPPED
            || code == SCARD_E_UNKNOWN_READER || code == SCARD_E_READER_UNAVAILABLE
            || code == SCARD_E_NO_READERS_AVAILABLE || code == SCARD_E_INVALID_HANDLE
            || code == SCARD_F_COMM_ERROR;
}

// Lists the readers pcscd has; the call's code. No reader is success with an empty list.
LONG ListReaders(SCARDCONTEXT context, std::vector<std::string> &readers)
{
    DWORD length = 0;
    LONG code = SCardListReaders(context, nullptr, nullptr, &length);
    std::vector<char> names;
    if (code == SCARD_S_SUCCESS) {
        names.resize(length);
        code = SCardListReaders(context, nullptr, names.data(), &length);
    }
    if (code != SCARD_S_SUCCESS)
        return code == SCARD_E_NO_READERS_AVAILABLE ? SCARD_S_SUCCESS : code;
    names.resize(std::min<std::size_t>(length, names.size()));
    // A list of names, each ended by a zero, the list by one more.
    for (auto at = names.begin(); at != names.end() && *at != '\0';) {
        const auto end = std::find(at, names.end(), '\0');
        readers.emplace_back(at, end);
        at = end == names.end() ? end : end + 1;
    }
    return code;
}

} // namespace

std::optional<std::vector<std::string>> PcscdReaders()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return std::nullopt;
    std::vector<std::string> readers;
    const LONG code = ListReaders(context, readers);
    (void)SCardReleaseContext(context);
    if (code == SCARD_E_NO_SERVICE || code == SCARD_E_SERVICE_STOPPED)
        return std::nullopt;
    return readers;
}

std::optional<std::uint8_t> SakOfAtr(std::span<const std::uint8_t> atr)
{
    if (atr.size() > CardNameOffset + 1
        && std::equal(StorageAtrStart.begin(), StorageAtrStart.end(), atr.begin())) {
        const std::uint8_t first = atr[CardNameOffset];
        const std::uint8_t second = atr[CardNameOffset + 1];
        if (first == 0xFF)
            return second;
        const auto named =
                std::find_if(NamedCards.begin(), NamedCards.end(),
                             [second](const NamedCard &card) { return card.Name == second; });
        if (first != 0x00 || named == NamedCards.end())
            return std::nullopt;
        return named->Sak;
    }
    // 3B 8n 80 01, n historical bytes and the check byte: a card that speaks ISO/IEC 14443-4.
    if (atr.size() >= 4 && atr[0] == 0x3B && (atr[1] & 0xF0) == 0x80 && atr[2] == 0x80
        && atr[3] == 0x01 && atr.size() == 5u + (atr[1] & 0x0Fu))
        return SakIso14443_4;
    return std::nullopt;
}

std::optional<std::string> ChooseReader(const std::vector<std::string> &readers,
                                        const std::string &namePart)
{
    if (!namePart.empty() && namePart != AllReaders) {
        if (std::find(readers.begin(), readers.end(), namePart) != readers.end())
            return namePart;
        const auto holding = std::find_if(readers.begin(), readers.end(), [&](const auto &name) {
            return Lowered(name).find(Lowered(namePart)) != std::string::npos;
        });
        if (holding == readers.end())
            return std::nullopt;
        return *holding;
    }
    const auto contactless = std::find_if(readers.begin(), readers.end(), IsContactless);
    if (contactless != readers.end())
        return *contactless;
    if (readers.empty())
        return std::nullopt;
    return readers.front();
}

std::vector<std::string> ChooseReaders(const std::vector<std::string> &readers,
                                       const std::vector<std::string> &nameParts,
                                       std::string &missing)
{
    std::vector<std::string> chosen;
    std::vector<std::string> left = readers;
    const bool anyContactless = std::any_of(readers.begin(), readers.end(), IsContactless);
    for (const std::string &part : nameParts) {
        std::vector<std::string> taken;
        if (part == AllReaders) {
            std::copy_if(left.begin(), left.end(), std::back_inserter(taken),
                         [&](const std::string &name) {
                             return !anyContactless || IsContactless(name);
                         });
        } else if (const std::optional<std::string> name = ChooseReader(left, part)) {
            taken.push_back(*name);
        } else if (missing.empty()) {
            missing = part;
        }
        for (const std::string &name : taken) {
            chosen.push_back(name);
            left.erase(std::find(left.begin(), left.end(), name));
        }
    }
    return chosen;
}

TPcscReader::TPcscReader(std::string namePart, std::optional<KeyConvention> convention)
    : NamePart(std::move(namePart)), FixedConvention(convention), Convention(convention)
{ }

TPcscReader::~TPcscReader()
{
    Disconnect();
    if (HasContext)
        (void)SCardReleaseContext(Context);
}

bool TPcscReader::EnsureReader()
{
    if (!ReaderName.empty())
        return true;
    if (!HasContext) {
        if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &Context)
            != SCARD_S_SUCCESS) {
            ShowStatus("No reader: pcscd is not running");
            return false;
        }
        HasContext = true;
    }
    std::vector<std::string> readers;
    const LONG code = ListReaders(Context, readers);
    if (code == SCARD_E_NO_SERVICE || code == SCARD_E_SERVICE_STOPPED) {
        LoseReader();
        ShowStatus("No reader: pcscd is not running");
        return false;
    }
    const std::optional<std::string> chosen = ChooseReader(readers, NamePart);
    if (!chosen) {
        ShowStatus(readers.empty() ? "No reader: pcscd lists no reader"
                                   : "No reader: pcscd lists none named \"" + NamePart + "\"");
        return false;
    }
    ReaderName = *chosen;
    ForgetKeys();
    ShowStatus(ReaderStatus());
    return true;
}

std::string TPcscReader::ReaderStatus() const
{
    if (!Convention)
        return "Reader " + ReaderName + " (PC/SC)";
    return "Reader " + ReaderName + " (PC/SC, keys: " + std::string(NameOf(*Convention)) + ")";
}

void TPcscReader::ForgetKeys()
{
    Convention = FixedConvention;
    KeysNotUnderstood = false;
    LoadedKeys = {};
    NextNonVolatileSlot = 0;
}

void TPcscReader::LoseReader()
{
    // A card held is let go before its context is released, not left for the PC/SC service to
    // clean up after.
    Disconnect();
    ReaderName.clear();
    ForgetKeys();
    if (HasContext)
        (void)SCardReleaseContext(Context);
    HasContext = false;
}

Result TPcscReader::Failure(LONG code)
{
    if (code == SCARD_E_SHARING_VIOLATION) {
        HeldElsewhere = true;
        ShowStatus("Reader " + ReaderName + " is held by another program (PC/SC)");
        return Result::rcLinkFailure;
    }
    if (IsCardGone(code)) {
        Disconnect();
        return Result::rcNoCard;
    }
    if (IsReaderGone(code)) {
        LoseReader();
        ShowStatus("No reader");
        return Result::rcLinkFailure;
    }
    return Result::rcLinkFailure;
}

void TPcscReader::Disconnect()
{
    if (HasCard)
        (void)SCardDisconnect(CardHandle, SCARD_RESET_CARD);
    HasCard = false;
    CardHalted = false;
}

Result TPcscReader::Connect()
{
    Disconnect();
    if (!EnsureReader() || KeysNotUnderstood)
        return Result::rcLinkFailure;
    LONG code = SCardConnect(Context, ReaderName.c_str(), SCARD_SHARE_EXCLUSIVE, Protocols,
                             &CardHandle, &Protocol);
    if (code != SCARD_S_SUCCESS)
        return Failure(code);
    HasCard = true;
    // A reader that another program held shows its own name again once it is free.
    if (HeldElsewhere) {
        HeldElsewhere = false;
        ShowStatus(ReaderStatus());
    }

    std::array<std::uint8_t, MAX_ATR_SIZE> atr {};
    DWORD atrLength = atr.size();
    DWORD state = 0;
    DWORD nameLength = 0;
    code = SCardStatus(CardHandle, nullptr, &nameLength, &state, &Protocol, atr.data(), &atrLength);
    if (code != SCARD_S_SUCCESS)
        return Failure(code);
    const std::optional<std::uint8_t> sak =
            SakOfAtr(std::span(atr).first(std::min<std::size_t>(atrLength, atr.size())));
    if (!sak) {
        Disconnect();
        return Result::rcNoCard;
    }
    Sak = *sak;

    // A card whose UID cannot be read is not held, and the UID of the card before is forgotten:
    // a card connected again must show the UID detected, which no card shows now.
    Uid.clear();
    constexpr std::array<std::uint8_t, 5> GetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    Result failure = Result::rcSuccess;
    const auto answer = Transmit(GetUid, failure);
    if (!answer) {
        Disconnect();
        return failure;
    }
    if (answer->Status != SwSuccess || answer->Data.empty()) {
        Disconnect();
        return Result::rcNoCard;
    }
    Uid = answer->Data;
    return Result::rcSuccess;
}

std::optional<std::vector<std::uint8_t>>
TPcscReader::TransmitRaw(std::span<const std::uint8_t> command, Result &failure)
{
    if (!HasCard) {
        failure = Result::rcNoCard;
        return std::nullopt;
    }
    std::array<std::uint8_t, LargestAnswer> received {};
    DWORD length = received.size();
    const SCARD_IO_REQUEST *pci = Protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG code =
            SCardTransmit(CardHandle, pci, command.data(), static_cast<DWORD>(command.size()),
                          nullptr, received.data(), &length);
    if (code != SCARD_S_SUCCESS) {
        failure = Failure(code);
        return std::nullopt;
    }
    const auto got = static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, received.size()));
    return std::vector<std::uint8_t>(received.begin(), received.begin() + got);
}

std::optional<ApduAnswer> TPcscReader::Transmit(std::span<const std::uint8_t> command,
                                                Result &failure)
{
    auto received = TransmitRaw(command, failure);
    if (!received)
        return std::nullopt;
    if (received->size() < 2) {
        failure = Result::rcLinkFailure;
        return std::nullopt;
    }
    ApduAnswer answer;
    const std::size_t dataLength = received->size() - 2;
    answer.Status =
            static_cast<std::uint16_t>((*received)[dataLength] << 8 | (*received)[dataLength + 1]);
    received->resize(dataLength);
    answer.Data = std::move(*received);
    return answer;
}

Result TPcscReader::Judge(const ApduAnswer &answer, std::uint8_t refusal)
{
    if (answer.Status == SwSuccess)
        return Result::rcSuccess;
    if (answer.Status == SwOutOfRange)
        return Result {rrBadRequest};
    CardHalted = true;
    return Result {IsRefusal(answer.Status) ? refusal : std::uint8_t {rrCardSilent}};
}

Result TPcscReader::Identify()
{
    RxLength = 0;
    return EnsureReader() ? Result::rcSuccess : Result::rcLinkFailure;
}

Result TPcscReader::DetectCard()
{
    RxLength = 0;
    if (const Result result = Connect(); result != Result::rcSuccess)
        return result;
    // As the desktop reader answers: two bytes the system does not use, the SAK, the UID.
    const std::size_t uidLength = std::min(Uid.size(), RxBuffer.size() - 3);
    RxBuffer[0] = 0;
    RxBuffer[1] = 0;
    RxBuffer[2] = Sak;
    std::copy_n(Uid.begin(), uidLength, RxBuffer.begin() + 3);
    RxLength = static_cast<std::uint32_t>(3 + uidLength);
    return Result::rcSuccess;
}

Result TPcscReader::EndDetect()
{
    RxLength = 0;
    return Result::rcSuccess;
}

Result TPcscReader::SelectAgain()
{
    RxLength = 0;
    if (!HasCard) {
        const std::vector<std::uint8_t> detected = Uid;
        if (const Result result = Connect(); result != Result::rcSuccess)
            return result;
        return Uid == detected ? Result::rcSuccess : Result::rcNoCard;
    }
    if (!CardHalted)
        return Result::rcSuccess;
    const LONG code = SCardReconnect(CardHandle, SCARD_SHARE_EXCLUSIVE, Protocols, SCARD_RESET_CARD,
                                     &Protocol);
    if (code != SCARD_S_SUCCESS)
        return Failure(code);
    CardHalted = false;
    return Result::rcSuccess;
}

Result TPcscReader::Authenticate(AuthenticationMode mode, std::uint8_t block, AuthenticationKey key)
{
    RxLength = 0;
    // No key of the system is in the reader's memory: nothing is tried, nothing is sent.
    if (mode == amReaderKeyA || mode == amReaderKeyB)
        return Result {rrAuthenticationRefused};

    if (KeysNotUnderstood)
        return Result::rcLinkFailure;

    Result failure = Result::rcSuccess;
    Key keyBytes {};
    std::copy(key.begin(), key.end(), keyBytes.begin());
    const std::uint8_t keyType = mode == amGivenKeyA ? KeyTypeA : KeyTypeB;
    const std::optional<std::uint8_t> number = LoadKey(keyBytes, keyType, failure);
    if (!number)
        return failure;
    const std::array<std::uint8_t, 10> authenticate = {0xFF, 0x86, 0x00,  0x00,    0x05,
                                                       0x01, 0x00, block, keyType, *number};
    const auto answer = Transmit(authenticate, failure);
    if (!answer)
        return failure;
    return Judge(*answer, rrAuthenticationRefused);
}

std::uint8_t TPcscReader::KeyNumberFor(KeyConvention convention, const Key &key,
                                       std::uint8_t keyType) const
{
    switch (convention) {
    case KeyConvention::kcSlots:
        return VolatileSlot;
    case KeyConvention::kcSession:
        return SessionKeyNumber;
    case KeyConvention::kcKeyType:
        return keyType;
    case KeyConvention::kcNonVolatile:
        break;
    }
    // Every write wears the reader's memory: a key already in a slot stays there, and a new key
    // takes the slots in turn, so that the few keys of a recognition are each written once.
    for (std::uint8_t slot = 0; slot < NonVolatileSlots; ++slot) {
        if (LoadedKeys[slot] == key)
            return slot;
    }
    return NextNonVolatileSlot;
}

std::optional<ApduAnswer> TPcscReader::SendLoadKey(KeyConvention convention, std::uint8_t number,
                                                   const Key &key, Result &failure)
{
    const std::uint8_t place =
            convention == KeyConvention::kcNonVolatile ? NonVolatileKey : VolatileKey;
    std::array<std::uint8_t, 11> load = {0xFF, 0x82, place, number, 0x06};
    std::copy(key.begin(), key.end(), load.begin() + 5);
    return Transmit(load, failure);
}

std::optional<std::uint8_t> TPcscReader::LoadKey(const Key &key, std::uint8_t keyType,
                                                 Result &failure)
{
    const auto loaded = [this, &key](std::uint8_t number) {
        LoadedKeys[number] = key;
        if (Convention == KeyConvention::kcNonVolatile && number == NextNonVolatileSlot)
            NextNonVolatileSlot = static_cast<std::uint8_t>((number + 1) % NonVolatileSlots);
        return number;
    };
    if (Convention) {
        const std::uint8_t number = KeyNumberFor(*Convention, key, keyType);
        if (LoadedKeys[number] == key)
            return number;
        const auto answer = SendLoadKey(*Convention, number, key, failure);
        if (!answer)
            return std::nullopt;
        // The first load in a convention the settings fixed tells whether the reader takes it
        // at all; a refusal once a key was taken is the moment's, as for a convention found.
        if (answer->Status != SwSuccess) {
            const bool firstLoad = std::ranges::none_of(
                    LoadedKeys, [](const std::optional<Key> &slot) { return slot.has_value(); });
            failure = FixedConvention && firstLoad ? KeysNotUnderstoodFailure()
                                                   : Result {rrBadRequest};
            return std::nullopt;
        }
        return loaded(number);
    }
    // The first key load after the reader was found tells its convention. A reader answers a
    // convention it does not take with a status word of its own (63 00, 67 00, 69 84, 69 86,
    // 69 88, 6A 81, 6A 86, 6F 00 among them); a Load Keys never tries the key on a card, so no
    // status word of it can mean a wrong key, and whatever is not 90 00 moves on to the next.
    for (const KeyConvention convention : KeyConventionsInProbeOrder) {
        const std::uint8_t number = KeyNumberFor(convention, key, keyType);
        const auto answer = SendLoadKey(convention, number, key, failure);
        // The card or the reader gone: the next load asks again.
        if (!answer)
            return std::nullopt;
        if (answer->Status != SwSuccess)
            continue;
        Convention = convention;
        ShowStatus(ReaderStatus());
        return loaded(number);
    }
    failure = KeysNotUnderstoodFailure();
    return std::nullopt;
}

Result TPcscReader::KeysNotUnderstoodFailure()
{
    KeysNotUnderstood = true;
    ShowStatus("Reader " + ReaderName + ": its key commands are not understood (PC/SC)");
    Disconnect();
    return Result::rcLinkFailure;
}

Result TPcscReader::ReadBlock(std::uint8_t block)
{
    RxLength = 0;
    const std::array<std::uint8_t, 5> read = {0xFF, 0xB0, 0x00, block, BlockLength};
    Result failure = Result::rcSuccess;
    const auto answer = Transmit(read, failure);
    if (!answer)
        return failure;
    if (const Result result = Judge(*answer, rrDenied); result != Result::rcSuccess)
        return result;
    const std::size_t length = std::min(answer->Data.size(), RxBuffer.size());
    std::copy_n(answer->Data.begin(), length, RxBuffer.begin());
    RxLength = static_cast<std::uint32_t>(length);
    return Result::rcSuccess;
}

Result TPcscReader::WriteBlock(std::uint8_t block, BlockData data)
{
    RxLength = 0;
    std::array<std::uint8_t, 5 + BlockData::extent> write = {0xFF, 0xD6, 0x00, block, BlockLength};
    std::copy(data.begin(), data.end(), write.begin() + 5);
    Result failure = Result::rcSuccess;
    const auto answer = Transmit(write, failure);
    if (!answer)
        return failure;
    return Judge(*answer, rrDenied);
}

Result TPcscReader::Halt()
{
    RxLength = 0;
    if (!EnsureReader())
        return Result::rcLinkFailure;
    if (HasCard) {
        Disconnect();
        return Result::rcSuccess;
    }
    // No card is held: the halt only asks whether the reader is still there.
    SCARD_READERSTATE state {};
    state.szReader = ReaderName.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG code = SCardGetStatusChange(Context, 0, &state, 1);
    if (code != SCARD_S_SUCCESS && code != SCARD_E_TIMEOUT)
        return Failure(code);
    if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0)
        return Failure(SCARD_E_UNKNOWN_READER);
    return Result::rcSuccess;
}

Result TPcscReader::CardExchange(std::span<const std::uint8_t> frame)
{
    RxLength = 0;
    if (frame.empty())
        return Result {rrBadRequest};
    Result failure = Result::rcSuccess;
    // The reader did the RATS when it powered the card: the ATS is what it kept.
    if (frame[0] == RatsStart) {
        constexpr std::array<std::uint8_t, 5> GetAts = {0xFF, 0xCA, 0x01, 0x00, 0x00};
        const auto answer = Transmit(GetAts, failure);
        if (!answer)
            return failure;
        if (answer->Status == SwNoAts)
            return Result {rrCardSilent};
        if (answer->Status != SwSuccess)
            return Result {rrBadRequest};
        const std::size_t length = std::min(answer->Data.size(), RxBuffer.size());
        std::copy_n(answer->Data.begin(), length, RxBuffer.begin());
        RxLength = static_cast<std::uint32_t>(length);
        return Result::rcSuccess;
    }
    // An I-block: the reader frames the information field itself.
    if ((frame[0] & IBlockMask) != IBlockPcb)
        return Result {rrBadRequest};
    auto answer = TransmitRaw(frame.subspan(1), failure);
    if (!answer)
        return failure;
    // Readers differ: some give the card's information field as it is, others add 90 00, and
    // a card that did not answer comes back as the reader's status words alone, 90 00 among
    // them. The card answers the personalisation commands with one status byte, so two bytes
    // alone are always the reader's.
    const auto endsWith = [&answer](std::uint8_t first, std::uint8_t second) {
        return answer->size() >= 2 && (*answer)[answer->size() - 2] == first
                && answer->back() == second;
    };
    if (answer->empty() || answer->size() == 2)
        return Result {rrCardSilent};
    if (answer->size() > 2 && endsWith(0x90, 0x00))
        answer->resize(answer->size() - 2);
    // The card's answer as the desktop reader gives it: the PCB of its I-block, then its
    // information field.
    const std::size_t length = std::min(answer->size(), RxBuffer.size() - 1);
    RxBuffer[0] = frame[0];
    std::copy_n(answer->begin(), length, RxBuffer.begin() + 1);
    RxLength = static_cast<std::uint32_t>(1 + length);
    return Result::rcSuccess;
}

} // namespace ruzor
