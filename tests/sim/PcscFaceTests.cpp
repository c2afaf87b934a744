/*
 * Tests ruzor-sim as a PC/SC client sees it, with a real pcscd between the two. A case lays or
 * takes cards through text commands to the simulator, waits until pcscd has noticed, then connects
 * and exchanges APDUs through the winscard calls. Connect fills in Handle and Protocol, which
 * Transmit, Reconnect and Atr rely on, so a card must be laid and connected first. A case that
 * disconnects by itself sets Handle back to 0, which tells TearDown that nothing is left to close.
 */
#include "PcscdServer.h"
#include "SimProcess.h"

#include <winscard.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using test::CardPresence;
using test::TPcscdServer;
using test::TSimProcess;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes Success = {0x90, 0x00};
const Bytes FactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// vpcd looks for the card a few times a second; pcscd needs a moment more to power it.
constexpr auto CardLimit = 5s;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The length byte is fixed at 06, so the key must have six bytes; the whole APDU is then 11 bytes
// long.
Bytes LoadKey(std::uint8_t slot, const Bytes &key)
{
    return Concat({{0xFF, 0x82, 0x00, slot, 0x06}, key});
}

// The slot must be the one that LoadKey filled before. Authenticate(5, 0x60, 0x1F) gives FF 86 00
// 00 05 01 00 05 60 1F, where 05 after 00 00 counts the data bytes and 60 asks for key A.
Bytes Authenticate(std::uint8_t block, std::uint8_t keyType, std::uint8_t slot)
{
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, keyType, slot};
}

Bytes Read(std::uint8_t block)
{
    return {0xFF, 0xB0, 0x00, block, 0x10};
}

// The length byte is fixed at 10 hex, so data must have exactly 16 bytes.
Bytes Write(std::uint8_t block, const Bytes &data)
{
    return Concat({{0xFF, 0xD6, 0x00, block, 0x10}, data});
}

// Third byte 00 asks for the UID and 01 for the ATS; the final 00 accepts an answer of whatever
// length the card has.
const Bytes GetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};
const Bytes GetAts = {0xFF, 0xCA, 0x01, 0x00, 0x00};

// pcscd with vpcd, started once for the cases, and ruzor-sim --pcsc started for each case with
// an empty field; the cases speak PC/SC to the first virtual reader as any client does.
class PcscFace : public testing::Test
{
protected:
    // The default options serve the plain cases; a derived fixture hands in its own, since
    // googletest builds fixtures without arguments.
    explicit PcscFace(std::vector<std::string> options = {"--pcsc"})
        : Sim(RUZOR_SIM_PATH, std::move(options))
    { }

    // A derived fixture inherits both functions, so its suite starts a pcscd of its own in the
    // same pointer after the suite before has reset it.
    static void SetUpTestSuite() { Server = std::make_unique<TPcscdServer>(); }
    static void TearDownTestSuite() { Server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(Server->Problem.empty()) << Server->Problem;
        ASSERT_EQ(Sim.Device, TPcscdServer::CardAddress);
        // The card of the case before has gone with its ruzor-sim once pcscd has seen it go.
        ASSERT_TRUE(Server->WaitForCard(CardPresence::cpAbsent, CardLimit));
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &Context),
                  SCARD_S_SUCCESS);
    }

    // Runs even when SetUp failed half way, hence the checks for 0. The card is disconnected
    // before the context it was opened in is released.
    void TearDown() override
    {
        if (Handle)
            SCardDisconnect(Handle, SCARD_RESET_CARD);
        if (Context)
            SCardReleaseContext(Context);
    }

    // Lays a card and waits until the reader sees it.
    void Lay(const std::string &card)
    {
        // The last line of the simulator's answer gives the outcome. A failed ASSERT here returns
        // from Lay alone, not from the case that called it.
        ASSERT_EQ(Sim.Command("lay " + card).back(), "ok");
        ASSERT_TRUE(Server->WaitForCard(CardPresence::cpPresent, CardLimit)) << card;
    }

    // Waits until pcscd has seen the card go, so that a Lay right after it cannot take the old
    // card for the new one.
    void Take()
    {
        ASSERT_EQ(Sim.Command("take").back(), "ok");
        ASSERT_TRUE(Server->WaitForCard(CardPresence::cpAbsent, CardLimit));
    }

    // Offers both protocols and keeps the one chosen in Protocol. The PC/SC code is returned
    // unchecked because one case expects a failure.
    LONG Connect()
    {
        return SCardConnect(Context, TPcscdServer::ReaderName, SCARD_SHARE_EXCLUSIVE,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &Handle, &Protocol);
    }

    // Resets the card but keeps Handle, which is how the cases wake a halted card or give it its
    // next power-up.
    LONG Reconnect()
    {
        return SCardReconnect(Handle, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                              SCARD_RESET_CARD, &Protocol);
    }

    // Gives an empty result when SCardStatus fails, which then fails the comparison in the case.
    Bytes Atr()
    {
        std::array<char, 256> names {};
        DWORD namesLength = names.size();
        DWORD state = 0;
        DWORD protocol = 0;
        std::array<BYTE, MAX_ATR_SIZE> atr {};
        DWORD atrLength = atr.size();
        if (SCardStatus(Handle, names.data(), &namesLength, &state, &protocol, atr.data(),
                        &atrLength)
            != SCARD_S_SUCCESS)
            return {};
        return {atr.begin(), atr.begin() + std::min<DWORD>(atrLength, atr.size())};
    }

    // One APDU; the answer with its status word, or nothing when PC/SC fails (Result says why).
    Bytes Transmit(const Bytes &apdu)
    {
        // Room for 256 data bytes and the two bytes of the status word.
        std::array<BYTE, 258> answer {};
        DWORD length = answer.size();
        // The header must match the protocol that Connect or Reconnect agreed on.
        const SCARD_IO_REQUEST *pci = Protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        Result = SCardTransmit(Handle, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr,
                               answer.data(), &length);
        if (Result != SCARD_S_SUCCESS)
            return {};
        return {answer.begin(), answer.begin() + std::min<DWORD>(length, answer.size())};
    }

    // Asks the simulator directly and not through PC/SC, so it works even while the card is
    // halted.
    bool DumpSays(const std::string &text)
    {
        const auto lines = Sim.Command("dump");
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        });
    }

    static std::unique_ptr<TPcscdServer> Server;
    TSimProcess Sim;
    SCARDCONTEXT Context = 0;
    SCARDHANDLE Handle = 0;
    DWORD Protocol = 0;
    LONG Result = SCARD_S_SUCCESS;
};

std::unique_ptr<TPcscdServer> PcscFace::Server;

TEST_F(PcscFace, AtrSaysTheKindOfCard)
{
    struct Row
    {
        const char *Card;
        Bytes Atr;
    };
    // The last byte of each ATR is the XOR of the bytes after 3B, so it changes with the card
    // name. Up to the name, the storage card rows come to 6B: name 00 01 gives 6A, 00 02 gives 69
    // and FF 00 gives 94.
    const std::vector<Row> rows = {
            {"classic1k", {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                           0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A}},
            {"classic4k", {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                           0x03, 0x06, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x69}},
            {"other", {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                       0x03, 0x06, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x94}},
            // Security level 0 says ISO/IEC 14443-4 only; the ATS has one historical byte, 80.
            {"plus", {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Card);
        Lay(row.Card);
        ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
        EXPECT_EQ(Atr(), row.Atr);
        SCardDisconnect(Handle, SCARD_LEAVE_CARD);
        // Keeps TearDown from disconnecting a stale handle if a later step of the loop fails.
        Handle = 0;
        Take();
    }
}

TEST_F(PcscFace, ReadsAndWritesBlocksWithALoadedKey)
{
    Lay("classic1k:0A1B2C3D4E5F60");
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    EXPECT_EQ(Transmit(GetUid), Concat({{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}, Success}));
    EXPECT_EQ(Transmit(GetAts), (Bytes {0x6A, 0x81}));
    EXPECT_EQ(Transmit({0x00, 0xA4, 0x04, 0x00, 0x00}), (Bytes {0x64, 0x01}));

    EXPECT_EQ(Transmit(LoadKey(0x1F, FactoryKey)), Success);
    // Opens sector 1, blocks 4 to 7. That is why blocks 5 and 7 can be read below while block 8,
    // in sector 2, is refused.
    EXPECT_EQ(Transmit(Authenticate(5, 0x60, 0x1F)), Success);
    EXPECT_EQ(Transmit(Read(5)), Concat({Bytes(16, 0x00), Success}));
    const Bytes data = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                        0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    EXPECT_EQ(Transmit(Write(5, data)), Success);
    EXPECT_EQ(Transmit(Read(5)), Concat({data, Success}));
    // Key A of the trailer never reads back.
    EXPECT_EQ(Transmit(Read(7)),
              Concat({Bytes(6, 0x00), {0xFF, 0x07, 0x80, 0x69}, FactoryKey, Success}));

    // A 1K card has 64 blocks, 0 to 63, so 0x40 is the first one past its end. These two must come
    // before the read of block 8, which halts the card.
    EXPECT_EQ(Transmit(Read(0x40)), (Bytes {0x6A, 0x82}));
    EXPECT_EQ(Transmit(Write(0x40, data)), (Bytes {0x6A, 0x82}));
    // Another sector than the one authenticated: refused, and the card halts.
    EXPECT_EQ(Transmit(Read(8)), (Bytes {0x69, 0x82}));
    EXPECT_TRUE(DumpSays("5: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"));
}

TEST_F(PcscFace, RefusedKeyHaltsTheCardUntilItIsReset)
{
    Lay("classic4k");
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    // Slot 0 gets the key that fits the new card and slot 1 one that does not.
    EXPECT_EQ(Transmit(LoadKey(0, FactoryKey)), Success);
    EXPECT_EQ(Transmit(LoadKey(1, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5})), Success);

    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 1)), (Bytes {0x63, 0x00}));
    // The halted card answers nothing, not even the right key.
    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 0)), (Bytes {0x63, 0x00}));
    // A read that the card leaves unanswered gives 64 01, whereas a failed authentication gives 63
    // 00.
    EXPECT_EQ(Transmit(Read(4)), (Bytes {0x64, 0x01}));
    EXPECT_TRUE(DumpSays("refused, card halted"));

    ASSERT_EQ(Reconnect(), SCARD_S_SUCCESS);
    // The reader keeps its keys over the card's reset.
    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 0)), Success);
    EXPECT_EQ(Transmit(Read(4)), Concat({Bytes(16, 0x00), Success}));
}

TEST_F(PcscFace, PlusCardTakesPersonalisationAndComesBackAsClassic)
{
    Lay("plus");
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    // The ATS starts with its own length, 06, which counts itself, and ends with the historical
    // byte 80; 90 00 is the reader's status word.
    EXPECT_EQ(Transmit(GetAts), (Bytes {0x06, 0x75, 0x77, 0x81, 0x00, 0x80, 0x90, 0x00}));
    // A MIFARE Classic command to a card in security level 0 gets no answer.
    EXPECT_EQ(Transmit(Read(4)), (Bytes {0x64, 0x01}));
    ASSERT_EQ(Reconnect(), SCARD_S_SUCCESS);

    const Bytes data = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                        0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
    // Write Perso: A8, address low byte first, 16 bytes; each answer is the card's status 90.
    EXPECT_EQ(Transmit(Concat({{0xA8, 0x04, 0x00}, data})), (Bytes {0x90, 0x90, 0x00}));
    // Commit Perso comes too early here, before the card keys are written, so the card answers 0B.
    // The status word is still 90 00 because the exchange itself worked.
    EXPECT_EQ(Transmit({0xAA}), (Bytes {0x0B, 0x90, 0x00}));
    // With the low byte first, cardKey and 0x90 address 9000 to 9004. Once these five are written,
    // the same AA is answered with 90.
    for (std::uint8_t cardKey = 0; cardKey <= 4; ++cardKey)
        EXPECT_EQ(Transmit(Concat({{0xA8, cardKey, 0x90}, data})), (Bytes {0x90, 0x90, 0x00}));
    EXPECT_EQ(Transmit({0xAA}), (Bytes {0x90, 0x90, 0x00}));

    // From the next power-up the card is a MIFARE Classic 4K card.
    ASSERT_EQ(Reconnect(), SCARD_S_SUCCESS);
    EXPECT_EQ(Atr(), (Bytes {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                             0x03, 0x06, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x69}));
    EXPECT_EQ(Transmit(GetAts), (Bytes {0x6A, 0x81}));
    EXPECT_EQ(Transmit(LoadKey(0, FactoryKey)), Success);
    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 0)), Success);
    // Block 4 holds what Write Perso put at address 0004 before the switch.
    EXPECT_EQ(Transmit(Read(4)), Concat({data, Success}));
}

TEST_F(PcscFace, TakenCardIsGoneAndLaidCardIsBack)
{
    Lay("classic1k");
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    Take();
    EXPECT_TRUE(Transmit(GetUid).empty());
    // Either code is accepted for a card that went away under an open handle.
    EXPECT_TRUE(Result == SCARD_W_REMOVED_CARD || Result == SCARD_E_NO_SMARTCARD) << Result;
    SCardDisconnect(Handle, SCARD_LEAVE_CARD);
    Handle = 0;
    EXPECT_EQ(Connect(), SCARD_E_NO_SMARTCARD);

    ASSERT_EQ(Sim.Command("back").back(), "ok");
    ASSERT_TRUE(Server->WaitForCard(CardPresence::cpPresent, CardLimit));
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    // A1 B2 C3 D4 is the UID of a classic1k card laid without one of its own.
    EXPECT_EQ(Transmit(GetUid), (Bytes {0xA1, 0xB2, 0xC3, 0xD4, 0x90, 0x00}));
}

TEST_F(PcscFace, CardComesBackWhenPcscdStartsAgain)
{
    Lay("classic1k");
    SCardReleaseContext(Context);
    // Keeps TearDown from releasing the context twice if an ASSERT below ends the case early.
    Context = 0;
    // The old pcscd must be gone before the new one is built. Assigning the new one straight away
    // would construct it while the old one still ran, and a second pcscd is refused. The new
    // server then stays for the cases that follow.
    Server.reset();
    // The card waits for vpcd, trying again, until a new pcscd brings it up.
    Server = std::make_unique<TPcscdServer>();
    ASSERT_TRUE(Server->Problem.empty()) << Server->Problem;
    ASSERT_TRUE(Server->WaitForCard(CardPresence::cpPresent, CardLimit));
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &Context),
              SCARD_S_SUCCESS);
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    EXPECT_EQ(Transmit(GetUid), (Bytes {0xA1, 0xB2, 0xC3, 0xD4, 0x90, 0x00}));
}

TEST_F(PcscFace, TerminationTakesTheCardAway)
{
    Lay("classic1k");
    ASSERT_EQ(kill(Sim.Pid, SIGTERM), 0);
    ASSERT_TRUE(Sim.WaitForExit(2000));
    // The simulator must handle the signal and exit with 0; being killed by it would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(Sim.ExitStatus) && WEXITSTATUS(Sim.ExitStatus) == 0);
    EXPECT_TRUE(Server->WaitForCard(CardPresence::cpAbsent, CardLimit));
}

TEST_F(PcscFace, SecondPcscdIsRefused)
{
    // Built while the suite's Server is running; the refusal is reported in Problem.
    const TPcscdServer second;
    EXPECT_NE(second.Problem.find("another pcscd is running"), std::string::npos) << second.Problem;
}

// ruzor-sim --pcsc told to take keys by their type and to name storage cards 00 37.
class PcscFaceOfAKeyTypeReader : public PcscFace
{
protected:
    PcscFaceOfAKeyTypeReader() : PcscFace({"--pcsc", "--keys", "keytype", "--atr-name", "0037"}) { }
};

TEST_F(PcscFaceOfAKeyTypeReader, TakesKeysByTypeAndNamesTheCardAsTold)
{
    Lay("classic4k");
    ASSERT_EQ(Connect(), SCARD_S_SUCCESS);
    // The name 00 37 replaces 00 02, which changes the check byte from 69 to 5C (6B XOR 37).
    EXPECT_EQ(Atr(), (Bytes {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                             0x03, 0x06, 0x03, 0x00, 0x37, 0x00, 0x00, 0x00, 0x00, 0x5C}));
    // With keys taken by type, the slot number must be the key type: loading to 00 is refused and
    // to 60 accepted. Authenticate has to name the same 60 in its last byte, and 00 there gets 6A
    // 82.
    EXPECT_EQ(Transmit(LoadKey(0x00, FactoryKey)), (Bytes {0x69, 0x88}));
    EXPECT_EQ(Transmit(LoadKey(0x60, FactoryKey)), Success);
    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 0x00)), (Bytes {0x6A, 0x82}));
    EXPECT_EQ(Transmit(Authenticate(4, 0x60, 0x60)), Success);
    EXPECT_EQ(Transmit(Read(4)), Concat({Bytes(16, 0x00), Success}));
}

} // namespace
} // namespace ruzor
