#pragma once

#include "CardFixtures.h"
#include "CardOperations.h"
#include "DialogRecorder.h"
#include "InMemoryPort.h"
#include "KestLib.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruzor::test {

using sim::TSimClassicCard;

const ShownDialog WriteError {DialogKind::dkError, "Ошибка записи"};
const ShownDialog Done {DialogKind::dkInformation, "OK"};

// The settings tab with the system key 11..66 and the work block 8.
inline SettingsForm DefaultForm()
{
    SettingsForm form;
    form.KeyText = "11.22.33.44.55.66";
    form.Block = 8;
    form.Increment = true;
    return form;
}

// The settings tab as a form record, gathered as the window gathers it.
class TFormSettings final : public SettingsSource
{
public:
    explicit TFormSettings(Dialogs &dialogs) : OperatorDialogs(dialogs) { }

    SettingsCheck GatherSettings(ReaderSettings &settings, KeyTable &keys) override
    {
        return GatherSettingsFrom(Form, settings, keys, OwnCardKeys {}, OperatorDialogs);
    }
    void ShowSettingsBlock(const SettingsBlock &block) override { Shown = block; }

    SettingsForm Form = DefaultForm();
    std::optional<SettingsBlock> Shown;

private:
    Dialogs &OperatorDialogs;
};

class TViewRecorder final : public OperationView
{
public:
    void ShowCardStatus(const std::string &text) override { Status = text; }
    void ShowCheckFields(const WorkingCardFields &fields) override { CheckFields = fields; }
    void ShowCardSum(const std::string &text) override { CardSum = text; }
    void ShowEmissionValues(const EmissionValues &values) override { Emission = values; }
    void SetTestLog(const std::string &text) override { Log = {text}; }
    void AddTestLogLine(const std::string &line) override { Log.push_back(line); }

    std::string Status;
    std::optional<WorkingCardFields> CheckFields;
    std::string CardSum = "unset";
    std::optional<EmissionValues> Emission;
    std::vector<std::string> Log;
};

// The card operations against an in-process virtual reader, found at COM1 from the start.
struct TReaderRig
{
    TReaderRig()
    {
        (void)KestLib.SendCommand(cmIdentify, 0);
        Reader.ClearRequests();
    }

    TFakeClock Clock;
    sim::TVirtualReader Reader;
    TKestLib KestLib {std::make_unique<sim::TInMemoryPort>(Reader, Clock), Clock};
    TDialogRecorder Dialogs;
    TFormSettings Source {Dialogs};
    TViewRecorder View;
    TCardOperations Operations {KestLib, Source, Dialogs, View};
};

class CardOperationsTest : public testing::Test, public TReaderRig
{
public:
    TSimClassicCard &Lay(sim::ClassicSize size = sim::ClassicSize::cs1K)
    {
        auto card = std::make_unique<TSimClassicCard>(size, CardUid);
        TSimClassicCard &laid = *card;
        Reader.LayCard(std::move(card));
        return laid;
    }

    // A working card with its work block in sector 2, as made with w = 48.
    TSimClassicCard &LayWorkingCard(std::int32_t facility, std::uint16_t code)
    {
        TSimClassicCard &card = Lay();
        KeySector(card, 8, SystemKey);
        card.SetBlock(8, WorkingBlock(WorkingNumber(facility, code, {}, 48), 48));
        return card;
    }

    CreateGroup Group(std::int32_t facility, std::uint16_t code) const
    {
        CreateGroup group;
        group.Facility = facility;
        group.Code = code;
        return group;
    }

    // Every block of the card in the field, keys included; nothing when the field is empty.
    std::vector<sim::CardBlock> Memory()
    {
        std::vector<sim::CardBlock> blocks;
        if (const auto *card = dynamic_cast<const TSimClassicCard *>(Reader.CardInField())) {
            for (std::size_t block = 0; block < card->BlockCount(); ++block)
                blocks.push_back(card->Block(static_cast<std::uint8_t>(block)));
        }
        return blocks;
    }

    // The card writes the reader saw, block by block.
    std::vector<std::uint8_t> BlocksWritten() const
    {
        std::vector<std::uint8_t> blocks;
        for (const sim::LoggedRequest &request : Reader.Requests()) {
            if (request.Command == cmWriteBlock)
                blocks.push_back(request.Payload.at(0));
        }
        return blocks;
    }
};

} // namespace ruzor::test
