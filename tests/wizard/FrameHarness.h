// A wizard under test: the form built with every modal box, file dialog, modal window and beep
// answered by the harness, so nothing blocks; the alias configuration in a scratch directory;
// tables made by pxlib's px_helper (independent of our Paradox codec). Controls are found by
// their form names.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/Support.h"
#include "widgets/FileDialogs.h"
#include "widgets/FilenameEdit.h"
#include "widgets/GlyphButton.h"
#include "widgets/MessageBoxes.h"
#include "widgets/Modal.h"
#include "widgets/OwnerDrawListBox.h"
#include "wizard/Main.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace wizard_test {

// Paradox table made by px_helper from its text description (see tests/engine/px_helper.c).
inline void makeParadox(const QString& path, const QString& description) {
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"create", path, "1251"}, description.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// The example table of the field lists: CODE, NAME, NOTES (memo), ID (auto-increment), TOTAL.
inline const char* kSalesTable =
    "CODE:A:10\tNAME:A:20\tNOTES:M:10\tID:+:4\tTOTAL:N:8\n"
    "A1\tИванов\t\\N\t1\t10.5\n"
    "B2\tПетров\t\\N\t2\t-3\n"
    "C3\tСидоров\t\\N\t3\t7.25\n";

struct Harness {
    QTemporaryDir dir;
    std::vector<widgets::Message> messages;
    std::vector<widgets::FileDialogRequest> dialogs;
    std::deque<std::optional<QString>> answers;  // next dialog answers; empty: cancel
    int beeps = 0;
    int modals = 0;
    std::function<void(QDialog&)> onModal;  // inspects a modal window before it is closed
    std::unique_ptr<TfmMain> form;

    // Writes the alias file (INI text; "$DIR" stands for the scratch directory) and, unless
    // told otherwise, builds and shows the form.
    explicit Harness(const QString& aliases = QStringLiteral("[DATA]\nTYPE=STANDARD\nPATH=$DIR\n"),
                     bool build = true) {
        const QString ini = dir.filePath("aliases.ini");
        testing_support::writeFile(ini, QString(aliases).replace("$DIR", dir.path()).toUtf8());
        qputenv("VELLORAN_ALIASES", ini.toLocal8Bit());
        m_messages =
            widgets::setMessageSink([this](const widgets::Message& m) { messages.push_back(m); });
        m_dialogs = widgets::setFileDialogProvider([this](const widgets::FileDialogRequest& r) {
            dialogs.push_back(r);
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
        m_beep = widgets::setBeepSink([this] { ++beeps; });
        m_modal = widgets::setModalHook([this](QDialog& d) {
            ++modals;
            if (onModal) onModal(d);
            d.reject();
        });
        if (build) makeForm();
    }
    ~Harness() {
        form.reset();
        widgets::setMessageSink(m_messages);
        widgets::setFileDialogProvider(m_dialogs);
        widgets::setBeepSink(m_beep);
        widgets::setModalHook(m_modal);
        qunsetenv("VELLORAN_ALIASES");
    }

    void makeForm() {
        form = std::make_unique<TfmMain>();
        form->show();
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    int page() const { return find<QStackedWidget>("Notebook")->currentIndex() + 1; }
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    // The user picks item `index` of a drop-down list.
    void pick(const char* name, int index) {
        auto* combo = find<QComboBox>(name);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void pickText(const char* name, const QString& text) {
        const int index = find<QComboBox>(name)->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        pick(name, index);
    }
    // Chooses a file in the source dialog.
    void chooseSource(const QString& path) {
        answers.push_back(path);
        find<widgets::FilenameEdit>("FilenameEdit")->button()->click();
    }
    QStringList items(const char* list) const {
        return find<widgets::OwnerDrawListBox>(list)->Items();
    }
    QStringList comboItems(const char* name) const {
        QStringList out;
        auto* combo = find<QComboBox>(name);
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // Selects an item of an owner-drawn list by its text, as a click on it does.
    void select(const char* list, const QString& entry) {
        auto* box = find<widgets::OwnerDrawListBox>(list);
        const int index = int(box->Items().indexOf(entry));
        ASSERT_GE(index, 0) << entry.toStdString();
        box->setItemIndex(index);
    }
    QStringList messageTexts() const {
        QStringList out;
        for (const auto& m : messages) out << m.text;
        return out;
    }

    // Makes the example table in the scratch directory.
    QString salesTable(const QString& name = QStringLiteral("sales.db")) {
        const QString path = dir.filePath(name);
        makeParadox(path, QString::fromUtf8(kSalesTable));
        return path;
    }

    // Makes the page shown ready for Next: the example table on page 2, ">>" on page 3, a text
    // file name on page 5 (page 4 keeps the statement as composed).
    void prepare() {
        switch (page()) {
            case 2:
                chooseSource(salesTable());
                break;
            case 3:
                click("SpeedButton2");
                break;
            case 5:
                find<widgets::FilenameEdit>("FilenameEditTextFile")
                    ->setText(dir.filePath("out.txt"));
                break;
        }
    }
    // Walks forward from the page shown to `target`, each page made ready first.
    void goTo(int target) {
        while (page() < target) {
            const int before = page();
            prepare();
            click("BtnNext");
            ASSERT_EQ(page(), before + 1) << messageTexts().join(" | ").toStdString();
        }
    }
    // Page 5 to 6, then Finish; the messages of the export alone are kept.
    void finish() {
        click("BtnNext");
        ASSERT_EQ(page(), 6) << messageTexts().join(" | ").toStdString();
        messages.clear();
        click("BtnNext");
    }

private:
    widgets::MessageSink m_messages;
    widgets::FileDialogProvider m_dialogs;
    std::function<void()> m_beep;
    widgets::ModalHook m_modal;
};

}  // namespace wizard_test
