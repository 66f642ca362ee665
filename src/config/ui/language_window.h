#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "config/language_file.h"

class QTreeWidget;

namespace obx {

// Applies a language file's lines to the windows given (found by objectName), as the
// kind and property in force on each entry say. Unknown windows and components are
// skipped.
void ApplyLanguageLines(const std::vector<LangLine>& lines, const QList<QWidget*>& windows);

// Every window of the application (all top-level widgets with a name).
QList<QWidget*> ApplicationWindows();

// Each text of the windows that no entry of the file covers, as "window/component"
// ("window/(unnamed QLabel: text)" when the component has no name to look it up by).
QStringList UncoveredTexts(const std::vector<LangLine>& lines, const QList<QWidget*>& windows);

// The entries a language file lacks for these windows, written as a language file
// (windows-1251): what to add so that UncoveredTexts finds nothing.
std::string MissingEntries(const std::vector<LangLine>& lines, const QList<QWidget*>& windows);

// `TLNG`, "Language Settings": never shown. FormCreate applies the language in force to
// every window; made after all of them at start-up, and again after a switch.
class LanguageWindow final : public QWidget {
    Q_OBJECT
public:
    // load: reads the file in force and puts its label texts in force.
    explicit LanguageWindow(std::function<std::vector<LangLine>()> load, QWidget* parent = nullptr);
    void FormCreate();

private:
    std::function<std::vector<LangLine>()> load_;
};

// `TLE`, "LE": a developer's aid for writing language files, behind the hidden "TEST"
// item: one node per window with its frames, labels, buttons and check lists.
class LanguageEditor final : public QDialog {
    Q_OBJECT
public:
    explicit LanguageEditor(QWidget* parent = nullptr);
    void RzButton1Click();
    QTreeWidget& Tree() { return *tree_; }

private:
    QTreeWidget* tree_ = nullptr;
};

}  // namespace obx
