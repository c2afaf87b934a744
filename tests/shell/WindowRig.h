#pragma once

#include "DialogRecorder.h"
#include "InMemoryPort.h"
#include "KestLib.h"
#include "MainWindow.h"
#include "SqlRegister.h"
#include "VirtualReader.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QTemporaryDir>

#include <set>
#include <stdexcept>
#include <string>

namespace ruzor::test {

// The register's file in a temporary folder, made before the window that records in it; it is
// opened at its first use.
struct RegisterFile
{
    explicit RegisterFile(const char *name) : Register(At(Folder.filePath(name))) { }

    static RegisterLocation At(const QString &path)
    {
        RegisterLocation location;
        location.Path = path;
        return location;
    }

    QTemporaryDir Folder;
    TSqlRegister Register;
};

// A window over the in-process reader, which sits on the given COM numbers (none: no reader),
// recording in the given register (none: recording is off).
struct WindowRig
{
    explicit WindowRig(std::set<std::uint32_t> readerPorts = {}, const QString &helpFile = {},
                       TSqlRegister *cardRegister = nullptr)
        : KestLib(std::make_unique<sim::TInMemoryPort>(Reader, Clock, std::move(readerPorts)),
                  Clock)
        , Window(KestLib, Dialogs, OwnCardKeys {}, helpFile, cardRegister)
    { }

    template<typename Control> Control &Find(const char *name)
    {
        auto *control = Window.findChild<Control *>(QString::fromLatin1(name));
        if (!control)
            throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }
    // A status panel's whole text: what it shows, or its tooltip when the text was cut to fit.
    QString PanelText(const char *panel)
    {
        const auto &label = Find<QLabel>(panel);
        return label.toolTip().isEmpty() ? label.text() : label.toolTip();
    }
    QString ReaderStatus() { return PanelText("readerStatusPanel"); }
    QString CardStatus() { return PanelText("cardStatusPanel"); }
    QString SeriesStatus() { return Find<QLabel>("seriesStatusLabel").text(); }
    bool Enabled(const char *name) { return Find<QWidget>(name).isEnabled(); }
    bool Shown(const char *name) { return !Find<QWidget>(name).isHidden(); }
    bool Ticked(const char *name) { return Find<QCheckBox>(name).isChecked(); }
    void Tick(const char *name, bool ticked = true) { Find<QCheckBox>(name).setChecked(ticked); }
    int Value(const char *name) { return Find<QSpinBox>(name).value(); }
    void SetValue(const char *name, int value) { Find<QSpinBox>(name).setValue(value); }
    QString KeyText() { return Find<QComboBox>("keyList").currentText(); }
    void SetKeyText(const char *text) { Find<QComboBox>("keyList").setEditText(text); }
    void SelectMode(int item) { Find<QComboBox>("numberModeList").setCurrentIndex(item); }
    void SelectFormat(const char *item)
    {
        auto &formats = Find<QComboBox>("standardFormatList");
        formats.setCurrentIndex(formats.findText(QString::fromUtf8(item)));
        if (formats.currentIndex() == -1)
            throw std::runtime_error(std::string("no format ") + item);
    }
    // The operator types one character into the key box.
    void Type(char32_t character)
    {
        int key = Qt::Key_unknown;
        if (character == U'\b')
            key = Qt::Key_Backspace;
        else if (character == U'\r')
            key = Qt::Key_Return;
        else if (character < 0x80)
            key = static_cast<int>(QChar::toUpper(character));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromUcs4(&character, 1));
        QApplication::sendEvent(&Find<QComboBox>("keyList"), &press);
    }
    // A block read leaves the settings block in the receive buffer.
    void Apply(const SettingsBlock &block)
    {
        std::copy(block.begin(), block.end(), KestLib.RxBuffer.begin());
        Window.ApplySettingsBlock();
    }

    TFakeClock Clock;
    sim::TVirtualReader Reader;
    TKestLib KestLib;
    TDialogRecorder Dialogs;
    TMainWindow Window;
};

} // namespace ruzor::test
