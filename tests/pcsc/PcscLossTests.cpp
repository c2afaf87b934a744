#include "PcscReader.h"

#include <gtest/gtest.h>

#include <winscard.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

// The PC/SC calls of this program, made here in place of libpcsclite's: a reader with a card that
// answers the UID and then reports pcscd gone. pcscd cleans up after a client whose context is
// released, and so hides what the program leaves undone; here every call is seen in order.
namespace {

std::vector<std::string> Calls;
constexpr std::array<char, 13> ReaderNames = {"Fake PICC 00"};
// A MIFARE Classic 1K card as a storage card ATR names it.
constexpr std::array<BYTE, 20> Atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                      0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

} // namespace

extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context)
{
    Calls.emplace_back("establish context");
    *context = 1;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT)
{
    Calls.emplace_back("release context");
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD length)
{
    if (names)
        std::copy_n(ReaderNames.begin(), std::min<DWORD>(*length, ReaderNames.size()), names);
    *length = ReaderNames.size();
    return SCARD_S_SUCCESS;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol)
{
    Calls.emplace_back("connect");
    *card = 2;
    *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

LONG SCardStatus(SCARDHANDLE, LPSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE atr, LPDWORD atrLength)
{
    const DWORD length = std::min<DWORD>(*atrLength, Atr.size());
    std::copy_n(Atr.begin(), length, atr);
    *atrLength = length;
    return SCARD_S_SUCCESS;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST *, LPCBYTE command, DWORD commandLength,
                   SCARD_IO_REQUEST *, LPBYTE answer, LPDWORD answerLength)
{
    // The UID, then pcscd is gone.
    constexpr std::array<BYTE, 6> Uid = {0x0A, 0x1B, 0x2C, 0x3D, 0x90, 0x00};
    if (commandLength > 1 && command[1] == 0xCA && *answerLength >= Uid.size()) {
        std::copy(Uid.begin(), Uid.end(), answer);
        *answerLength = Uid.size();
        return SCARD_S_SUCCESS;
    }
    return SCARD_E_NO_SERVICE;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD)
{
    Calls.emplace_back("disconnect");
    return SCARD_S_SUCCESS;
}

} // extern "C"

namespace ruzor {
namespace {

TEST(PcscReaderLoss, LetsTheCardGoBeforeTheContext)
{
    Calls.clear();
    {
        TPcscReader reader;
        ASSERT_EQ(reader.DetectCard(), Result::rcSuccess);
        const std::array<std::uint8_t, 6> key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(reader.Authenticate(amGivenKeyA, 4, key), Result::rcLinkFailure);
        EXPECT_FALSE(reader.ReaderFound());
    }
    EXPECT_EQ(Calls,
              (std::vector<std::string> {"establish context", "connect", "disconnect",
                                         "release context"}));
}

} // namespace
} // namespace ruzor
