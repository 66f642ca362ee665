/*
 * Checks that a parsed language file, applied to a live window, changes the window title and the
 * text of every component kind. That covers menu actions, tab titles, multi-line items split on
 * "<br>", radio groups that keep their checked place, and a label reached through a frame step. It
 * also checks that the coverage check lists each text the file leaves out, and that the developer
 * editor lists every window's texts in a tree. Each test builds its own Fixture, so no state
 * passes between tests, and kFile exercises section headers, kind markers, property markers, frame
 * steps and broken headers.
 */
#include "config/ui/language_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/language_file.h"

namespace obx {
namespace {

// A window with one component of every kind a language file knows, and a frame whose
// label has the same name as one of the window's own.
struct Fixture {
    // Every widget below ends up a child of this window through its parent or the layout, so
    // destroying the Fixture frees them all.
    QWidget window;
    QMenu* menu;
    QTabWidget* tabs;
    QWidget* frame;
    Fixture() {
        window.setObjectName("FX");
        window.setWindowTitle("Fixture");
        auto* layout = new QVBoxLayout(&window);
        menu = new QMenu(&window);
        menu->setObjectName("PopupMenu1");
        menu->addAction("Open")->setObjectName("Open1");
        tabs = new QTabWidget;
        auto* page = new QWidget;
        page->setObjectName("TabSheet1");
        tabs->addTab(page, "General");
        layout->addWidget(tabs);
        // Returns the plain QWidget*; the static_casts below are sound only because each call
        // passes a freshly made object of the cast type.
        auto add = [layout](QWidget* w, const char* name) {
            w->setObjectName(name);
            layout->addWidget(w);
            return w;
        };
        add(new QPushButton("Go"), "Button1");
        add(new QLabel("Hello"), "Label1");
        auto* combo = static_cast<QComboBox*>(add(new QComboBox, "Combo1"));
        combo->addItems({"one", "two"});
        add(new QRadioButton("Pick"), "Radio1");
        auto* group = static_cast<QGroupBox*>(add(new QGroupBox("Level"), "Group1"));
        auto* groupLayout = new QVBoxLayout(group);
        auto* buttons = new QButtonGroup(group);
        // Two radios with ids 0 and 1, the second checked, so the test can see the choice kept by
        // its place after the file supplies three items.
        for (int i = 0; i < 2; ++i) {
            auto* r = new QRadioButton(QString("old%1").arg(i), group);
            buttons->addButton(r, i);
            groupLayout->addWidget(r);
        }
        buttons->button(1)->setChecked(true);
        add(new QCheckBox("Tick"), "Check1");
        auto* list = static_cast<QListWidget*>(add(new QListWidget, "CheckList1"));
        for (const char* t : {"a", "b"}) {
            auto* item = new QListWidgetItem(t, list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        }
        // The second item is checked so the test can see the check state survive when the file
        // replaces all items.
        list->item(1)->setCheckState(Qt::Checked);
        frame = add(new QWidget, "Frame1");
        // Shares the name "Label1" with the window's own label, so only a frame step can aim at it
        // unambiguously.
        auto* inner = new QLabel("Inner", frame);
        inner->setObjectName("Label1");
        (void)inner;
    }
    // Searches recursively, so for a name used twice it may return either widget; the tests call
    // it only with unique names.
    template <class T>
    T* Get(const char* name) {
        return window.findChild<T*>(name);
    }
};

// Lines end in CRLF and one line carries a leading TAB. The tests expect the lines after the
// broken header and the unknown window to reach neither Label1. The window's label must end as
// "two<br>lines" and the frame's as "dans le cadre".
const char* const kFile =
    "# every kind and property\r\n"
    "Label1=before any window\r\n"
    "[FX=Fenetre]\r\n"
    "*MENU\r\n"
    "!caption\r\n"
    "\tOpen1=Ouvrir\r\n"
    "*TABSHEET\r\n"
    "TabSheet1=G\xE5n\xE5ral\r\n"
    "*BUTTON\r\n"
    "Button1=A\tller\r\n"
    "*LABEL\r\n"
    "Label1=two<br>lines\r\n"
    "Missing=nothing\r\n"
    "*COMBOBOX\r\n"
    "Combo1=un<br>deux<br>trois\r\n"
    "*RADIOBUTTON\r\n"
    "Radio1=Choisir\r\n"
    "*RADIOGROUP\r\n"
    "Group1=Niveau\r\n"
    "!items\r\n"
    "Group1=bas<br>moyen<br>haut\r\n"
    "*CHECKBOX\r\n"
    "!caption\r\n"
    "Check1=Cocher\r\n"
    "*RCHECKLIST\r\n"
    "CheckList1=x<br>y<br>z\r\n"
    "*LABEL\r\n"
    "&Frame1\r\n"
    "Label1=dans le cadre\r\n"
    "[NoEquals]\r\n"
    "Label1=after a broken header\r\n"
    "[Nowhere=Rien]\r\n"
    "Label1=after an unknown window\r\n";

TEST(LanguageWindow, EveryKindAndPropertyTabsBreaksAndFrameSteps) {
    Fixture f;
    // Applies the file to a list holding just the fixture window.
    ApplyLanguageLines(ParseLanguageFile(kFile), {&f.window});
    EXPECT_EQ(f.window.windowTitle(), "Fenetre");
    EXPECT_EQ(f.window.findChild<QAction*>("Open1")->text(), "Ouvrir");
    EXPECT_EQ(f.tabs->tabText(0), QString::fromUtf8("G\u0435n\u0435ral"));  // windows-1251 0xE5
    // The file line has a TAB inside the text, so this shows TABs are stripped from values.
    EXPECT_EQ(f.Get<QPushButton>("Button1")->text(), "Aller");  // the TAB inside is gone
    // The window's own label, not the frame's: the frame's is reached by "&".
    QLabel* own = nullptr;
    // Picks the label parented directly by the window, skipping the frame's label with the same
    // name.
    for (QLabel* l : f.window.findChildren<QLabel*>("Label1"))
        if (l->parentWidget() == &f.window)
            own = l;
    ASSERT_TRUE(own);
    // "<br>" in a label value becomes a newline.
    EXPECT_EQ(own->text(), "two\nlines");
    EXPECT_EQ(f.frame->findChild<QLabel*>("Label1")->text(), "dans le cadre");
    auto* combo = f.Get<QComboBox>("Combo1");
    ASSERT_EQ(combo->count(), 3);  // replaced whatever the property
    EXPECT_EQ(combo->itemText(2), "trois");
    EXPECT_EQ(f.Get<QRadioButton>("Radio1")->text(), "Choisir");
    auto* group = f.Get<QGroupBox>("Group1");
    EXPECT_EQ(group->title(), "Niveau");
    // Only the group's own radios; the one checked in the fixture sat at index 1, and the test
    // expects that place to stay checked.
    const auto radios = group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(radios.size(), 3);
    EXPECT_EQ(radios[2]->text(), "haut");
    EXPECT_TRUE(radios[1]->isChecked());  // the choice kept by its place
    EXPECT_EQ(f.Get<QCheckBox>("Check1")->text(), "Cocher");
    auto* list = f.Get<QListWidget>("CheckList1");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "x");
    // Item 1 was checked in the fixture and stays checked after the texts become x, y, z.
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
}

TEST(LanguageWindow, TheCoverageCheckNamesEveryTextTheFileMisses) {
    Fixture f;
    // The file covers only the window caption and Button1's caption.
    const auto lines = ParseLanguageFile("[FX=F]\r\n*BUTTON\r\n!caption\r\nButton1=Go\r\n");
    const QStringList missing = UncoveredTexts(lines, {&f.window});
    // Entries read "Window/Name (text)"; a covered text is absent and every uncovered one,
    // including menu actions and tab pages, is present.
    EXPECT_FALSE(missing.contains("FX/Button1 (Go)"));
    EXPECT_TRUE(missing.contains("FX/Label1 (Hello)")) << missing.join('\n').toStdString();
    EXPECT_TRUE(missing.contains("FX/Open1 (Open)"));
    EXPECT_TRUE(missing.contains("FX/TabSheet1 (General)"));
    // Added after the first check so only the second call can see it; the window owns it.
    auto* unnamed = new QLabel("No name", &f.window);
    (void)unnamed;
    // A widget without an object name is reported by class and text.
    EXPECT_TRUE(UncoveredTexts(lines, {&f.window}).contains("FX/(unnamed QLabel: No name)"));
    // A file with no window header leaves the window caption itself uncovered.
    const auto none = ParseLanguageFile("*LABEL\r\nLabel1=x\r\n");
    EXPECT_TRUE(UncoveredTexts(none, {&f.window}).contains("FX/(caption: Fixture)"));
}

TEST(LanguageWindow, DeveloperWindowListsEveryWindowsTexts) {
    Fixture f;
    f.window.show();
    LanguageEditor le;
    // RzButton1Click fills the editor's tree from the open windows.
    le.RzButton1Click();
    QTreeWidgetItem* node = nullptr;
    // Top-level nodes are labelled "Name=Title".
    for (int i = 0; i < le.Tree().topLevelItemCount(); ++i)
        if (le.Tree().topLevelItem(i)->text(0) == "FX=Fixture")
            node = le.Tree().topLevelItem(i);
    ASSERT_TRUE(node);
    QStringList labels;
    // By these expectations, child 1 holds the label texts, both the window's and the frame's, and
    // child 3 holds the check lists.
    for (int i = 0; i < node->child(1)->childCount(); ++i) labels << node->child(1)->child(i)->text(0);
    EXPECT_TRUE(labels.contains("Label1=Hello"));
    EXPECT_TRUE(labels.contains("Label1=Inner"));
    // A check list's items are joined with "<br>", the same form the file uses.
    EXPECT_EQ(node->child(3)->child(0)->text(0), "CheckList1=a<br>b");
    // The title reports the total count of listed elements.
    EXPECT_TRUE(le.windowTitle().startsWith("Total: "));
    EXPECT_TRUE(le.windowTitle().endsWith(" elements"));
}

}  // namespace
}  // namespace obx
