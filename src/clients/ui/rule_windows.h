#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "analysis/personal_rules.h"
#include "lists/list_store.h"

class QLineEdit;
class QListWidget;
class QSpinBox;
class QTableWidget;
class QTextEdit;

namespace obx {

// `TER`, "Create Filter": a caption, the expression coloured while it is typed, the level,
// "Check Filter" against a message file, OK only for a rule that parses.
class ExpressionEditor final : public QDialog {
    Q_OBJECT
public:
    explicit ExpressionEditor(QWidget* parent = nullptr);

    // Opens the editor on a rule (a new one: the default expression); the others are the
    // rules whose captions it may not take. True and the rule when closed by OK.
    bool Edit(PersonalRule& rule, const std::vector<PersonalRule>& others);

    // Timer1 (200 ms): colours the expression when it changed.
    void Timer1Timer();
    void CheckFilterClick();
    void OKClick();

    QTextEdit* Expr() const { return expr_; }
    QListWidget* Headers() const { return headers_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    QLineEdit* caption_;
    QTextEdit* expr_;
    QSpinBox* level_;
    QListWidget* headers_;
    QTimer timer1_;
    bool needsColouring_ = false;
    bool colouring_ = false;
    std::vector<PersonalRule> others_;
};

// `TRB`, "Ombrix: Rules Builder": the user's own rules in a grid; a double click (or
// "New") opens the editor, "Delete" removes the chosen rule. Every change is saved at once
// to the personal rule file and handed to the check.
class RulesBuilder final : public QDialog {
    Q_OBJECT
public:
    RulesBuilder(std::function<std::filesystem::path()> obxFolder, ListStore* lists,
                 QWidget* parent = nullptr);

    void Open();
    void Reload();
    void EditRow(int row);  // -1: a new rule
    void DeleteRow(int row);
    ExpressionEditor& Editor() { return *editor_; }
    QTableWidget* Grid() const { return grid_; }

private:
    void Save();
    void ShowRow(int row);

    std::function<std::filesystem::path()> obxFolder_;
    ListStore* lists_;
    std::vector<PersonalRule> rules_;
    QTableWidget* grid_;
    QLineEdit* caption_;
    QTextEdit* expression_;
    ExpressionEditor* editor_;
};

}  // namespace obx
