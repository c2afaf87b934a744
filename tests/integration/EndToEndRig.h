#pragma once

#include "Clock.h"
#include "Configuration.h"
#include "DialogRecorder.h"
#include "KestLib.h"
#include "MainWindow.h"
#include "MessageBoxDialogs.h"
#include "QtSerialPort.h"
#include "SimProcess.h"
#include "SqlRegister.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ruzor::test {

// Answers the program's real message boxes as an operator would: a timer looks for the active
// modal message box, notes its kind and text, and presses OK, or the answer queued for a
// question.
class TModalAnswerer final : public QObject
{
public:
    TModalAnswerer()
    {
        Timer.setInterval(10);
        connect(&Timer, &QTimer::timeout, this, &TModalAnswerer::AnswerOpenBox);
        Timer.start();
    }

    std::vector<ShownDialog> Shown;
    std::deque<DialogAnswer> Answers;

private:
    void AnswerOpenBox()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QAbstractButton *cancel = box->button(QMessageBox::Cancel);
        DialogKind kind = DialogKind::dkInformation;
        if (cancel)
            kind = DialogKind::dkQuestion;
        else if (box->icon() == QMessageBox::Critical)
            kind = DialogKind::dkError;
        else if (box->icon() == QMessageBox::Warning)
            kind = DialogKind::dkWarning;
        Shown.push_back({kind, box->text().toStdString()});
        QAbstractButton *pressed = box->button(QMessageBox::Ok);
        if (cancel) {
            const bool ok = !Answers.empty() && Answers.front() == DialogAnswer::daOk;
            if (!Answers.empty())
                Answers.pop_front();
            if (!ok)
                pressed = cancel;
        }
        pressed->click();
    }

    QTimer Timer;
};

// The program's window, reader link, serial port, dialogs and register, as main() builds them,
// against ruzor-sim on a pseudo-terminal that a temporary settings file names as COM1; the
// register lives in the same temporary folder.
class EndToEnd : public testing::Test
{
protected:
    void Start(std::vector<std::string> simOptions = {"--card", "classic1k:0A1B2C3D"})
    {
        ControlPath = testing::TempDir() + "ruzor-e2e-" + std::to_string(getpid()) + ".control";
        simOptions.insert(simOptions.end(), {"--control", ControlPath});
        Sim = std::make_unique<TSimProcess>(RUZOR_SIM_PATH, simOptions);
        ASSERT_FALSE(Sim->Device.empty());

        ASSERT_TRUE(Folder.isValid());
        const QString settingsPath = Folder.filePath(QStringLiteral("ruzor.conf"));
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[serial]\nports=" + Sim->Device + "\n").c_str());
        file.close();
        const QSettings settings(settingsPath, QSettings::IniFormat);
        const ConfigurationRead configuration = ReadConfiguration(settings);
        ASSERT_TRUE(configuration.Taken);

        RegisterLocation location = configuration.Taken->Register;
        // Every start has a register of its own, as a station that has made no card yet.
        location.Path = Folder.filePath(QStringLiteral("register-%1.sqlite").arg(++Starts));
        Register = std::make_unique<TSqlRegister>(location);
        Kest = std::make_unique<TKestLib>(
                std::make_unique<TQtSerialPort>(configuration.Taken->Ports), Clock);
        Window = std::make_unique<TMainWindow>(*Kest, MessageBoxes, configuration.Taken->Keys,
                                               QString(), Register.get());
        Window->show();
    }

    void TearDown() override { Stop(); }

    // As the program ends: the reader's farewell while the window still shows its status; then
    // the virtual reader goes.
    void Stop()
    {
        Kest.reset();
        Window.reset();
        Register.reset();
        Sim.reset();
        Answerer.Shown.clear();
        Answerer.Answers.clear();
    }

    // A console command to the virtual reader; its last line, "ok" or "error: ...".
    std::string Console(const std::string &line)
    {
        const auto lines = ControlCommand(ControlPath, line);
        return lines.empty() ? std::string() : lines.back();
    }

    // The blocks of the card on the reader, as the virtual reader dumps them.
    std::map<int, std::string> Memory()
    {
        std::map<int, std::string> blocks;
        for (const std::string &line : ControlCommand(ControlPath, "dump")) {
            std::istringstream text(line);
            int block = -1;
            char colon = 0;
            if (line.starts_with("  ") && text >> block >> colon && colon == ':') {
                std::string rest;
                std::getline(text, rest);
                blocks[block] = rest.substr(rest.find_first_not_of(' '));
            }
        }
        return blocks;
    }

    template<typename Control> Control &Find(const char *name)
    {
        auto *control = Window->findChild<Control *>(QString::fromLatin1(name));
        if (!control)
            throw std::runtime_error(std::string("no control ") + name);
        return *control;
    }
    void Click(const char *button) { Find<QPushButton>(button).click(); }
    // A label's whole text: what it shows, or its tooltip when a status panel cut the text.
    std::string LabelText(const char *label)
    {
        const auto &shown = Find<QLabel>(label);
        return (shown.toolTip().isEmpty() ? shown.text() : shown.toolTip()).toStdString();
    }
    void SetValue(const char *box, int value) { Find<QSpinBox>(box).setValue(value); }
    int Value(const char *box) { return Find<QSpinBox>(box).value(); }
    void SetKeyText(const char *text)
    {
        Find<QComboBox>("keyList").setEditText(QString::fromUtf8(text));
    }
    // The dialogs shown since the last call.
    std::vector<ShownDialog> TakeDialogs() { return std::exchange(Answerer.Shown, {}); }

    std::string ControlPath;
    std::unique_ptr<TSimProcess> Sim;
    QTemporaryDir Folder;
    TSteadyClock Clock;
    TMessageBoxDialogs MessageBoxes;
    TModalAnswerer Answerer;
    int Starts = 0;
    std::unique_ptr<TSqlRegister> Register;
    std::unique_ptr<TMainWindow> Window;
    std::unique_ptr<TKestLib> Kest;
};

} // namespace ruzor::test
