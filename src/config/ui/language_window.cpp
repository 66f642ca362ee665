/*
 * Maps a language file's parsed lines onto live Qt objects by objectName and measures how well a
 * file covers them. ApplyLanguageLines walks the lines in order: a Window line picks a top-level
 * window, Step lines descend to a child, and Entry lines set a named child's text through Apply,
 * which picks the setter from the entry's kind and property. UncoveredTexts and MissingEntries
 * share one test of which objects show text (HasText, minus Qt's own parts and radio items). They
 * compare it with the window/component pairs the file names; the first lists the gaps and the
 * second writes them as file text. LanguageWindow runs the apply step through a loader it is
 * given, and LanguageEditor lists each window's named labels, buttons, check lists and frames in a
 * tree.
 */
#include "config/ui/language_window.h"

#include <map>
#include <set>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/qt/text_boundary.h"

namespace obx {
namespace {

// Stored texts separate lines with CR, while widgets and the splits below use LF. So "a\rb"
// becomes two combo items, or two lines of a label.
QString Text(const std::string& cp1251) {
    QString t = ToQString(cp1251);
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// A null context (an unknown window or a failed step) or an empty name yields null, and every line
// after it is skipped until the next Window line. findChild searches recursively, so the named
// object need not be a direct child.
QObject* FindComponent(QObject* in, const QString& name) {
    if (!in || name.isEmpty())
        return nullptr;
    return in->findChild<QObject*>(name);
}

// The tab page's own tab widget (a page sits in the tab widget's stack).
QTabWidget* TabsOf(QWidget* page) {
    // A page's parent is a QStackedWidget inside the QTabWidget, so one stacked level is passed
    // over. Any other kind of ancestor ends the climb with null: the widget is not a tab page.
    for (QWidget* p = page->parentWidget(); p; p = p->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(p))
            return tabs;
        if (!qobject_cast<QStackedWidget*>(p))
            return nullptr;
    }
    return nullptr;
}

// A radio group's items: its radio buttons, replaced as a whole; the choice kept by index.
void SetRadioItems(QGroupBox* box, const QStringList& items) {
    QButtonGroup* group = box->findChild<QButtonGroup*>();
    const QList<QRadioButton*> old = box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    // With the same count only the texts change, so the checked button and any connections to the
    // buttons survive.
    if (old.size() == items.size()) {
        for (int i = 0; i < items.size(); ++i) old[i]->setText(items[i]);
        return;
    }
    // checkedId is -1 when nothing is checked, which leaves every new button unchecked. An old id
    // past the new count likewise checks nothing.
    const int checked = group ? group->checkedId() : -1;
    qDeleteAll(old);
    if (!group)
        group = new QButtonGroup(box);
    if (!box->layout())
        new QVBoxLayout(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* r = new QRadioButton(items[i], box);
        // Each button gets the box's name plus its index. For example, a box "FLevel" with three
        // items gets "FLevel_0" to "FLevel_2", which the settings window's own filter-level
        // buttons also follow.
        r->setObjectName(box->objectName() + QStringLiteral("_%1").arg(i));
        group->addButton(r, i);
        box->layout()->addWidget(r);
        r->setChecked(i == checked);
    }
}

void Apply(QObject* target, const LangLine& l) {
    const QString text = Text(l.text);
    const std::string& kind = l.kind;
    // Any property other than "caption" counts as not caption here. For a radio group, only
    // "items" then has an effect.
    const bool caption = l.property == "caption";
    if (kind == "MENU" && caption) {
        if (auto* a = qobject_cast<QAction*>(target))
            a->setText(text);
        else if (auto* m = qobject_cast<QMenu*>(target))
            m->setTitle(text);
    } else if (kind == "TABSHEET" && caption) {
        // A widget that is not a tab page is left unchanged. TabsOf is evaluated again for the
        // setter.
        if (auto* page = qobject_cast<QWidget*>(target); page && TabsOf(page))
            TabsOf(page)->setTabText(TabsOf(page)->indexOf(page), text);
    } else if ((kind == "BUTTON" || kind == "RBUTTON" || kind == "RADIOBUTTON" || kind == "CHECKBOX") &&
               caption) {
        if (auto* b = qobject_cast<QAbstractButton*>(target))
            b->setText(text);
    } else if (kind == "LABEL" && caption) {
        if (auto* label = qobject_cast<QLabel*>(target)) {
            // Plain-text format, so a translated text that contains tag-like characters is shown
            // literally.
            label->setTextFormat(Qt::PlainText);
            label->setText(text);
        }
    } else if (kind == "COMBOBOX") {
        if (auto* combo = qobject_cast<QComboBox*>(target)) {
            // Replacing the items drops the current index. The settings window's language switch
            // saves and restores the indexes of its two fixed combos around this.
            combo->clear();
            combo->addItems(text.split(QLatin1Char('\n')));
        }
    } else if (kind == "RADIOGROUP") {
        if (auto* box = qobject_cast<QGroupBox*>(target)) {
            if (caption)
                box->setTitle(text);
            else if (l.property == "items")
                SetRadioItems(box, text.split(QLatin1Char('\n')));
        }
    } else if (kind == "RCHECKLIST") {
        if (auto* list = qobject_cast<QListWidget*>(target)) {
            // Check states are kept by position. Item i of the new list takes the state of old
            // item i, and extra items start unchecked: old states on, off with three new texts
            // give on, off, off.
            std::vector<Qt::CheckState> states;
            for (int i = 0; i < list->count(); ++i) states.push_back(list->item(i)->checkState());
            list->clear();
            const QStringList items = text.split(QLatin1Char('\n'));
            for (int i = 0; i < items.size(); ++i) {
                auto* item = new QListWidgetItem(items[i], list);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(i < static_cast<int>(states.size()) ? states[i] : Qt::Unchecked);
            }
        }
    }
}

// Window names that have a caption line, and window/component pairs that have an entry line; both
// coverage checks look names up here.
struct Covered {
    std::set<QString> windows;                     // with a caption
    std::set<std::pair<QString, QString>> entries;  // window, component
};

Covered CoverageOf(const std::vector<LangLine>& lines) {
    Covered c;
    QString window;
    for (const LangLine& l : lines) {
        // Every Window line resets the current window, even a nameless one, so entries under a
        // nameless window count for nothing.
        if (l.type == LangLine::Type::Window) {
            window = QString::fromLatin1(l.name.c_str());
            if (!window.isEmpty())
                c.windows.insert(window);
        } else if (l.type == LangLine::Type::Entry && !window.isEmpty()) {
            // Step lines are ignored here: an entry is recorded under the last window by its own
            // name only.
            c.entries.insert({window, QString::fromLatin1(l.name.c_str())});
        }
    }
    return c;
}

// The texts a component shows that a language file should carry.
bool HasText(QObject* o, QString& shown) {
    if (auto* label = qobject_cast<QLabel*>(o)) {
        shown = label->text();
        // A label showing a picture is not text to translate.
        return !shown.isEmpty() && label->pixmap().isNull();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        shown = b->text();
        // Tool buttons are left out of the text to translate.
        return !shown.isEmpty() && !b->inherits("QToolButton");
    }
    if (auto* a = qobject_cast<QAction*>(o)) {
        shown = a->text();
        // Separators carry no text to translate.
        return !a->isSeparator() && !shown.isEmpty();
    }
    if (auto* g = qobject_cast<QGroupBox*>(o)) {
        shown = g->title();
        return !shown.isEmpty();
    }
    if (auto* combo = qobject_cast<QComboBox*>(o)) {
        // Only the first item is reported. Editable combos, whose items are choices or typed input
        // such as the server page's address lists, are not counted.
        shown = combo->count() ? combo->itemText(0) : QString();
        return !combo->isEditable() && combo->count() > 0;
    }
    // Whatever else is a tab page reports its tab's caption.
    if (auto* w = qobject_cast<QWidget*>(o); w && TabsOf(w)) {
        shown = TabsOf(w)->tabText(TabsOf(w)->indexOf(w));
        return !shown.isEmpty();
    }
    return false;
}

// Qt's own parts of a widget (a spin box's editor, a tab bar's buttons) are not ours.
bool QtInternal(QObject* o) {
    // Objects whose names start with "qt_" are treated as Qt's own parts.
    return o->objectName().startsWith(QStringLiteral("qt_"));
}

// A radio group's buttons are its items: the group's entry covers them.
bool GroupItem(QObject* o) {
    // A radio button directly inside a group box is one of the box's items, covered by the box's
    // entry.
    return qobject_cast<QRadioButton*>(o) && qobject_cast<QGroupBox*>(o->parent());
}

}  // namespace

void ApplyLanguageLines(const std::vector<LangLine>& lines, const QList<QWidget*>& windows) {
    QObject* current = nullptr;
    for (const LangLine& l : lines) {
        switch (l.type) {
            case LangLine::Type::Window: {
                current = nullptr;
                const QString name = QString::fromLatin1(l.name.c_str());
                for (QWidget* w : windows) {
                    // An empty name never matches. The first window with the name becomes the
                    // context, and its title is set from the line's text. Without a match the
                    // context stays null.
                    if (!name.isEmpty() && w->objectName() == name) {
                        current = w;
                        w->setWindowTitle(Text(l.text));
                        break;
                    }
                }
                break;
            }
            case LangLine::Type::Step:
                // The named child, searched for inside the current context, becomes the new
                // context. A failed step nulls it.
                current = FindComponent(current, QString::fromLatin1(l.name.c_str()));
                break;
            case LangLine::Type::Entry:
                if (QObject* target = FindComponent(current, QString::fromLatin1(l.name.c_str())))
                    Apply(target, l);
                break;
        }
    }
}

QList<QWidget*> ApplicationWindows() {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Unnamed top-level widgets, Qt's internal ones and popup menus are left out.
        if (!w->objectName().isEmpty() && !QtInternal(w) && !qobject_cast<QMenu*>(w))
            out << w;
    }
    return out;
}

QStringList UncoveredTexts(const std::vector<LangLine>& lines, const QList<QWidget*>& windows) {
    const Covered covered = CoverageOf(lines);
    QStringList out;
    for (QWidget* w : windows) {
        const QString window = w->objectName();
        // A window with a title but no Window line in the file is reported as "window/(caption:
        // title)".
        if (!w->windowTitle().isEmpty() && !covered.windows.count(window))
            out << window + QStringLiteral("/(caption: ") + w->windowTitle() + QLatin1Char(')');
        for (QObject* o : w->findChildren<QObject*>()) {
            QString shown;
            // Qt's parts, radio items and objects that show no text are never reported.
            if (QtInternal(o) || GroupItem(o) || !HasText(o, shown))
                continue;
            // A child window (a dialog of this one) is a window of its own.
            if (auto* cw = qobject_cast<QWidget*>(o); cw && cw->isWindow())
                continue;
            // A widget inside a child window has that window as window() and is skipped here.
            // Non-widget objects such as actions count as belonging to w.
            QWidget* owner = qobject_cast<QWidget*>(o) ? qobject_cast<QWidget*>(o)->window() : w;
            if (owner != w)
                continue;
            // A nameless component cannot be reached by any entry, so it is reported with its
            // class and text instead of being looked up in the file.
            if (o->objectName().isEmpty()) {
                out << window + QStringLiteral("/(unnamed ") + QString::fromLatin1(o->metaObject()->className()) +
                           QStringLiteral(": ") + shown + QLatin1Char(')');
            } else if (!covered.entries.count({window, o->objectName()})) {
                out << window + QLatin1Char('/') + o->objectName() + QStringLiteral(" (") + shown + QLatin1Char(')');
            }
        }
    }
    return out;
}

std::string MissingEntries(const std::vector<LangLine>& lines, const QList<QWidget*>& windows) {
    const Covered covered = CoverageOf(lines);
    // Multi-line texts are written on one line with <br>, the same joiner used below for combo and
    // radio items.
    auto escape = [](QString t) {
        t.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        return t;
    };
    QString out;
    for (QWidget* w : windows) {
        const QString window = w->objectName();
        // Keys are the kind, plus a property after LF when it is not caption. std::map keeps the
        // output in sorted key order, so the text is the same each run.
        std::map<QString, QStringList> byKind;  // "KIND\nproperty" -> entries
        for (QObject* o : w->findChildren<QObject*>()) {
            QString shown;
            if (QtInternal(o) || GroupItem(o) || !HasText(o, shown) || o->objectName().isEmpty())
                continue;
            // The same ownership rule as UncoveredTexts: widgets of other windows are skipped, and
            // non-widget objects pass.
            if (auto* cw = qobject_cast<QWidget*>(o); cw && (cw->isWindow() || cw->window() != w))
                continue;
            if (covered.entries.count({window, o->objectName()}))
                continue;
            const QString name = o->objectName();
            // Check boxes and radio buttons derive from QAbstractButton, so they must be tested
            // before the BUTTON branch or they would land there.
            if (qobject_cast<QLabel*>(o)) {
                byKind[QStringLiteral("LABEL")] << name + QLatin1Char('=') + escape(shown);
            } else if (qobject_cast<QCheckBox*>(o)) {
                byKind[QStringLiteral("CHECKBOX")] << name + QLatin1Char('=') + escape(shown);
            } else if (qobject_cast<QRadioButton*>(o)) {
                byKind[QStringLiteral("RADIOBUTTON")] << name + QLatin1Char('=') + escape(shown);
            } else if (qobject_cast<QAbstractButton*>(o)) {
                byKind[QStringLiteral("BUTTON")] << name + QLatin1Char('=') + escape(shown);
            } else if (qobject_cast<QAction*>(o)) {
                byKind[QStringLiteral("MENU")] << name + QLatin1Char('=') + escape(shown);
            } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
                // A group box yields two entries: its title under caption, and its radio texts
                // under "items" when it has any.
                byKind[QStringLiteral("RADIOGROUP")] << name + QLatin1Char('=') + escape(shown);
                QStringList items;
                for (auto* r : g->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) items << r->text();
                if (!items.isEmpty())
                    byKind[QStringLiteral("RADIOGROUP\nitems")] << name + QLatin1Char('=') + items.join(QStringLiteral("<br>"));
            } else if (auto* c = qobject_cast<QComboBox*>(o)) {
                QStringList items;
                for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
                byKind[QStringLiteral("COMBOBOX")] << name + QLatin1Char('=') + items.join(QStringLiteral("<br>"));
            } else {
                byKind[QStringLiteral("TABSHEET")] << name + QLatin1Char('=') + escape(shown);
            }
        }
        // A window with a caption line and nothing missing is skipped. A window without a caption
        // line always gets a header, even with no entries.
        if (byKind.empty() && covered.windows.count(window))
            continue;
        // Each window is written as "[name=title]", then per kind "*KIND" and "!property" lines,
        // then "name=text" lines, all ending in CR LF. For example:
        // "[ST=Title]\r\n*LABEL\r\n!caption\r\nLEmail=Email:\r\n".
        out += QLatin1Char('[') + window + QLatin1Char('=') + w->windowTitle() + QStringLiteral("]\r\n");
        for (const auto& [kind, entries] : byKind) {
            const QStringList k = kind.split(QLatin1Char('\n'));
            // A key without an LF part means the caption property.
            out += QLatin1Char('*') + k[0] + QStringLiteral("\r\n!") +
                   (k.size() > 1 ? k[1] : QStringLiteral("caption")) + QStringLiteral("\r\n");
            for (const QString& e : entries) out += e + QStringLiteral("\r\n");
        }
    }
    // The text goes through FromQString, the same conversion the rest of the program uses for
    // stored strings.
    return FromQString(out);
}

LanguageWindow::LanguageWindow(std::function<std::vector<LangLine>()> load, QWidget* parent)
    : QWidget(parent), load_(std::move(load)) {
    setObjectName(QStringLiteral("LNG"));
    setWindowTitle(QStringLiteral("Language Settings"));
}

void LanguageWindow::FormCreate() {
    // Without a loader there is nothing to apply.
    if (!load_)
        return;
    // Only windows that are top-level and named at this moment are changed. Windows made later
    // keep their texts until this runs again.
    ApplyLanguageLines(load_(), ApplicationWindows());
}

LanguageEditor::LanguageEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LE"));
    setWindowTitle(QStringLiteral("LE"));
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("TREE"));
    tree_->setHeaderHidden(true);
    tree_->setMinimumSize(420, 360);
    layout->addWidget(tree_);
    auto* fill = new QPushButton(QStringLiteral("Fill"));
    fill->setObjectName(QStringLiteral("RzButton1"));
    layout->addWidget(fill);
    connect(fill, &QPushButton::clicked, this, &LanguageEditor::RzButton1Click);
}

void LanguageEditor::RzButton1Click() {
    tree_->clear();
    int total = 0;
    QList<QWidget*> windows = ApplicationWindows();
    // The application's last window first.
    std::reverse(windows.begin(), windows.end());
    for (QWidget* w : windows) {
        auto* node = new QTreeWidgetItem(tree_, {w->objectName() + QLatin1Char('=') + w->windowTitle()});
        auto* frames = new QTreeWidgetItem(node, {QStringLiteral("Frames")});
        auto* labels = new QTreeWidgetItem(node, {QStringLiteral("Labels")});
        auto* buttons = new QTreeWidgetItem(node, {QStringLiteral("Buttons")});
        auto* lists = new QTreeWidgetItem(node, {QStringLiteral("Check Lists")});
        // The search is recursive, so components nested in panels and pages are listed under their
        // window.
        for (QObject* o : w->findChildren<QObject*>()) {
            if (o->objectName().isEmpty() || QtInternal(o))
                continue;
            const QString name = o->objectName();
            if (auto* l = qobject_cast<QLabel*>(o)) {
                new QTreeWidgetItem(labels, {name + QLatin1Char('=') + l->text()});
            } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
                new QTreeWidgetItem(buttons, {name + QLatin1Char('=') + b->text()});
            } else if (auto* list = qobject_cast<QListWidget*>(o)) {
                QStringList items;
                for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
                new QTreeWidgetItem(lists, {name + QLatin1Char('=') + items.join(QStringLiteral("<br>"))});
            } else if (auto* f = qobject_cast<QFrame*>(o); f && !qobject_cast<QAbstractScrollArea*>(o) &&
                                                           f->findChild<QLabel*>()) {
                new QTreeWidgetItem(frames, {name});
            } else {
                continue;
            }
            // Only objects that got a node are counted; the continue above skips the rest.
            ++total;
        }
    }
    // The count is shown in the title. For example, 12 labels and 5 buttons give "Total: 17
    // elements".
    setWindowTitle(QStringLiteral("Total: %1 elements").arg(total));
}

}  // namespace obx
