/*
 * Two dialogs for personal filter rules. RulesBuilder lists the rules read from the folder that
 * obxFolder_ returns, and ExpressionEditor edits one rule's caption, expression and level. A
 * double click or New hands a copy of the rule, plus all other rules, to the single editor. On OK
 * the builder stores the rule in rules_, writes every rule through SavePersonalRules and reads
 * them back. The editor recolours its expression on a 200 ms timer after the text changes, and can
 * test the expression against a saved message, listing the header values it looks at.
 */
#include "clients/ui/rule_windows.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "analysis/message_header.h"
#include "analysis/rule_colouring.h"
#include "analysis/rule_language.h"
#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"

namespace obx {
namespace {

// Shown in a new editor, and whenever an edited rule's expression is empty.
constexpr const char* kDefaultExpression =
    "(([x-mailer] contain \"Outlook Express\") and (notpresent([x-mimeole])))";
// 4 << 20 is 4194304 bytes (4 MiB); larger files are refused before loading.
constexpr qint64 kMaxMessageBytes = 4 << 20;

// Keep maps to an invalid QColor; Timer1Timer leaves the foreground untouched for Keep and so
// never asks for it.
QColor ColourOf(RuleColour c) {
    switch (c) {
        case RuleColour::Red: return QColor(Qt::red);
        case RuleColour::Green: return QColor(0, 128, 0);
        case RuleColour::Blue: return QColor(Qt::blue);
        case RuleColour::Yellow: return QColor(Qt::yellow);
        case RuleColour::Olive: return QColor(128, 128, 0);
        case RuleColour::Fuchsia: return QColor(255, 0, 255);
        case RuleColour::Navy: return QColor(0, 0, 128);
        case RuleColour::Teal: return QColor(0, 128, 128);
        case RuleColour::Lime: return QColor(0, 255, 0);
        case RuleColour::Purple: return QColor(128, 0, 128);
        case RuleColour::Maroon: return QColor(128, 0, 0);
        case RuleColour::Black: return QColor(Qt::black);
        case RuleColour::Keep: break;
    }
    return QColor();
}

QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Plain text format, so texts are never interpreted as markup.
QLabel* PlainLabel(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A text of a window's own that the language file may translate.
QString Said(const char* window, const char* component) {
    return ToQString(LabelText(window, component));
}

// Outside text in one list row: plain, cut where it could be long.
QString Elided(const std::string& cp1251) {
    QString s = ToQString(cp1251);
    // Only CR and LF become spaces, so a multi-line caption fits one row. A 310-character caption
    // shows its first 300 characters plus "...".
    s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s.size() > 300 ? s.left(300) + QStringLiteral("...") : s;
}

}  // namespace

ExpressionEditor::ExpressionEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TER"));
    setWindowTitle(QStringLiteral("Create Filter"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel("LFilterCaption", QStringLiteral("Filter Caption:"), this));
    caption_ = new QLineEdit(this);
    caption_->setObjectName(QStringLiteral("FilterCaption"));
    // Captions hold at most 100 characters.
    caption_->setMaxLength(100);
    layout->addWidget(caption_);
    layout->addWidget(PlainLabel("LExpr", QStringLiteral("Expression:"), this));
    expr_ = new QTextEdit(this);
    expr_->setObjectName(QStringLiteral("Expr"));
    expr_->setAcceptRichText(false);
    QFont f = expr_->font();
    f.setPointSize(13);
    expr_->setFont(f);
    layout->addWidget(expr_, 2);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(PlainLabel("LLevel", QStringLiteral("Level (the rule works from this filter level on):"), this));
    level_ = new QSpinBox(this);
    level_->setObjectName(QStringLiteral("Level"));
    // Levels run from 0 to 4.
    level_->setRange(0, 4);
    levelRow->addWidget(level_);
    levelRow->addStretch();
    layout->addLayout(levelRow);
    layout->addWidget(PlainLabel("LHeaders", QStringLiteral("Headers"), this));
    headers_ = new QListWidget(this);
    headers_->setObjectName(QStringLiteral("Headers"));
    headers_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(headers_, 1);
    auto* buttons = new QHBoxLayout;
    QPushButton* check = Button("CheckFilter", "Check Filter", this);
    QPushButton* ok = Button("OK", "OK", this);
    QPushButton* cancel = Button("Cancel", "Cancel", this);
    buttons->addWidget(check);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(640, 460);

    connect(check, &QPushButton::clicked, this, [this] { RunAtEdge("rules builder", [this] { CheckFilterClick(); }); });
    connect(ok, &QPushButton::clicked, this, [this] { RunAtEdge("rules builder", [this] { OKClick(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Only edits from outside a colouring pass mark the text. colouring_ is set while Timer1Timer
    // rewrites and formats it, so its own changes do not queue another pass.
    connect(expr_, &QTextEdit::textChanged, this, [this] {
        if (!colouring_)
            needsColouring_ = true;
    });
    // Polls every 200 ms, and a pass runs only when needsColouring_ is set. Fast typing therefore
    // costs at most one recolour per tick.
    timer1_.setInterval(200);
    connect(&timer1_, &QTimer::timeout, this, [this] { RunAtEdge("rules builder", [this] { Timer1Timer(); }); });
    timer1_.start();
    // Set after the connection, so the default text is marked for colouring too.
    expr_->setPlainText(QString::fromLatin1(kDefaultExpression));
}

void ExpressionEditor::showEvent(QShowEvent* e) {
    // Recolours on every show, so a freshly loaded rule is coloured at once.
    needsColouring_ = true;
    QDialog::showEvent(e);
}

void ExpressionEditor::Timer1Timer() {
    if (!needsColouring_)
        return;
    colouring_ = true;
    // Cursor and selection are saved first because setPlainText below would reset them.
    QTextCursor cursor = expr_->textCursor();
    const int position = cursor.position();
    const int anchor = cursor.anchor();
    // StripForColouring may change the text. The editor is then given the stripped form, so the
    // spans from ColourRule index the text actually shown.
    const std::string text = StripForColouring(FromQString(expr_->toPlainText()));
    const QString q = ToQString(text);
    if (q != expr_->toPlainText())
        expr_->setPlainText(q);
    // All formatting is reset to black, normal weight and no underline before the spans apply, so
    // formats from an earlier pass do not linger.
    QTextCursor all(expr_->document());
    all.select(QTextCursor::Document);
    QTextCharFormat plain;
    plain.setForeground(QColor(Qt::black));
    plain.setFontWeight(QFont::Normal);
    plain.setFontUnderline(false);
    all.setCharFormat(plain);
    for (const RuleSpan& s : ColourRule(text)) {
        QTextCursor c(expr_->document());
        // Each span selects pos up to pos + len and merges only the attributes it sets.
        c.setPosition(static_cast<int>(s.pos));
        c.setPosition(static_cast<int>(s.pos + s.len), QTextCursor::KeepAnchor);
        QTextCharFormat fmt;
        if (s.colour != RuleColour::Keep)
            fmt.setForeground(ColourOf(s.colour));
        if (s.bold)
            fmt.setFontWeight(QFont::Bold);
        if (s.underline)
            fmt.setFontUnderline(true);
        c.mergeCharFormat(fmt);
    }
    // Saved positions are clamped to the new length: a cursor at 50 in a text stripped to 40
    // characters lands at 40.
    const int length = static_cast<int>(q.size());
    QTextCursor back(expr_->document());
    back.setPosition(std::min(anchor, length));
    back.setPosition(std::min(position, length), QTextCursor::KeepAnchor);
    expr_->setTextCursor(back);
    needsColouring_ = false;
    colouring_ = false;
}

void ExpressionEditor::CheckFilterClick() {
    // Cleared first, so after any refusal the list is empty rather than showing an older check.
    headers_->clear();
    const std::string expression = StripForColouring(FromQString(expr_->toPlainText()));
    const RuleSyntax syntax = CheckRuleSyntax(expression);
    if (!syntax.ok) {
        // syntax.position is shown one higher, 4 as 5, together with the message.
        CurrentDialogs().MessageBox(this,
                                    Said("TER", "LSyntax").arg(QString::number(syntax.position + 1),
                                                               ToQString(syntax.message)),
                                    MsgKind::Warning, MsgButtons::Ok);
        return;
    }
    // Several files may be chosen, but only the first is checked.
    const QStringList files = CurrentDialogs().OpenFileNames(
        this, Said("TER", "LCheckTitle"),
        QStringLiteral("Email files (*.eml *.msg *.txt);;All files (*)"));
    if (files.isEmpty())
        return;
    const std::filesystem::path path = PathFromQString(files.front());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A file whose size can't be read (a missing one, for instance) and one over kMaxMessageBytes
    // get the same message.
    if (ec || size > static_cast<uintmax_t>(kMaxMessageBytes)) {
        CurrentDialogs().MessageBox(this, Said("TER", "LCantRead"),
                                    MsgKind::Warning, MsgButtons::Ok);
        return;
    }
    MessageHeader message;
    message.LoadFromFile(path);
    // ValuesSeen pairs each header key the expression reads with its value or none. An absent key
    // shows with the LAbsent text.
    for (const auto& [key, value] : ValuesSeen(expression, message.Values())) {
        headers_->addItem(value ? Elided(key + "=" + *value)
                                : Elided(key) + QStringLiteral(": ") + Said("TER", "LAbsent"));
    }
    const bool match = CheckLog(expression, message.Values());
    CurrentDialogs().MessageBox(this,
                                match ? Said("TER", "LMatches") : Said("TER", "LNoMatch"),
                                MsgKind::Information, MsgButtons::Ok);
}

void ExpressionEditor::OKClick() {
    const std::string caption = FromQString(caption_->text());
    // The caption is judged against the other rules given to Edit, never against the rule's own
    // old caption. A nonempty problem is shown and the dialog stays open.
    const std::string problem = CaptionProblem(caption, others_);
    if (!problem.empty()) {
        CurrentDialogs().MessageBox(this, ToQString(problem), MsgKind::Warning, MsgButtons::Ok);
        return;
    }
    // Syntax is checked again here, so an expression can't be accepted unchecked even if Check
    // Filter was never pressed.
    const std::string expression = StripForColouring(FromQString(expr_->toPlainText()));
    const RuleSyntax syntax = CheckRuleSyntax(expression);
    if (!syntax.ok) {
        CurrentDialogs().MessageBox(this,
                                    Said("TER", "LNotSaved").arg(QString::number(syntax.position + 1),
                                                                 ToQString(syntax.message)),
                                    MsgKind::Warning, MsgButtons::Ok);
        return;
    }
    accept();
}

bool ExpressionEditor::Edit(PersonalRule& rule, const std::vector<PersonalRule>& others) {
    // Kept for OKClick's caption check.
    others_ = others;
    caption_->setText(ToQString(rule.caption));
    expr_->setPlainText(rule.expression.empty() ? QString::fromLatin1(kDefaultExpression)
                                                : ToQString(rule.expression));
    level_->setValue(rule.level);
    headers_->clear();
    // The editor is reused between rules, so the header list and colouring flag are reset on each
    // call.
    needsColouring_ = true;
    // exec is modal; on Cancel rule is left unchanged and false is returned.
    if (exec() != QDialog::Accepted)
        return false;
    rule.caption = FromQString(caption_->text());
    // The stored expression is the stripped form, the same text OKClick checked.
    rule.expression = StripForColouring(FromQString(expr_->toPlainText()));
    rule.level = level_->value();
    return true;
}

RulesBuilder::RulesBuilder(std::function<std::filesystem::path()> obxFolder, ListStore* lists,
                           QWidget* parent)
    : QDialog(parent), obxFolder_(std::move(obxFolder)), lists_(lists) {
    setObjectName(QStringLiteral("TRB"));
    setWindowTitle(QStringLiteral("Ombrix: Rules Builder"));
    auto* layout = new QVBoxLayout(this);
    grid_ = new QTableWidget(0, 4, this);
    grid_->setObjectName(QStringLiteral("Grid"));
    // The level column is narrow: its heading is short, its tip says it whole.
    grid_->setHorizontalHeaderLabels({QStringLiteral("N"), QStringLiteral("Caption"),
                                      QStringLiteral("Lv"), QStringLiteral("Kind")});
    grid_->horizontalHeaderItem(2)->setToolTip(QStringLiteral("Level"));
    // Pixel widths of N, Caption, Lv and Kind.
    const int widths[] = {45, 527, 32, 33};
    for (int i = 0; i < 4; ++i)
        grid_->setColumnWidth(i, widths[i]);
    grid_->verticalHeader()->setDefaultSectionSize(16);
    grid_->verticalHeader()->hide();
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(grid_, 2);
    layout->addWidget(PlainLabel("LCaption", QStringLiteral("Caption:"), this));
    caption_ = new QLineEdit(this);
    caption_->setReadOnly(true);
    layout->addWidget(caption_);
    layout->addWidget(PlainLabel("LExpression", QStringLiteral("Expression:"), this));
    expression_ = new QTextEdit(this);
    expression_->setReadOnly(true);
    expression_->setAcceptRichText(false);
    layout->addWidget(expression_, 1);
    auto* buttons = new QHBoxLayout;
    QPushButton* add = Button("New", "New...", this);
    QPushButton* remove = Button("Delete", "Delete", this);
    QPushButton* close = Button("Close", "Close", this);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(700, 440);
    // One editor, owned by this dialog, serves every edit.
    editor_ = new ExpressionEditor(this);

    connect(grid_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { RunAtEdge("rules builder", [this, row] { EditRow(row); }); });
    // Selecting a row shows its caption and expression below; a row of -1 clears both.
    connect(grid_, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { ShowRow(row); });
    // -1 tells EditRow to start a new rule.
    connect(add, &QPushButton::clicked, this, [this] { RunAtEdge("rules builder", [this] { EditRow(-1); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { RunAtEdge("rules builder", [this] { DeleteRow(grid_->currentRow()); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void RulesBuilder::Open() {
    // Rules are re-read from disk on each open. exec blocks until Close, and only then is the
    // title restored.
    Reload();
    AppTitle::Set(QStringLiteral("OBX Rules Builder"));
    exec();
    AppTitle::Restore();
}

void RulesBuilder::Reload() {
    rules_ = ReadPersonalRules(obxFolder_());
    // The row count follows rules_, and every cell is replaced.
    grid_->setRowCount(static_cast<int>(rules_.size()));
    for (int i = 0; i < static_cast<int>(rules_.size()); ++i) {
        const PersonalRule& r = rules_[i];
        grid_->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
        grid_->setItem(i, 1, new QTableWidgetItem(Elided(r.caption)));
        grid_->setItem(i, 2, new QTableWidgetItem(QString::number(r.level)));
        // Kind is the same character, kPersonalRuleKind, on every row.
        grid_->setItem(i, 3, new QTableWidgetItem(QString(QLatin1Char(kPersonalRuleKind))));
    }
    // Keeps the text panes in step with the current row after the grid changes.
    ShowRow(grid_->currentRow());
}

void RulesBuilder::ShowRow(int row) {
    const bool valid = row >= 0 && row < static_cast<int>(rules_.size());
    caption_->setText(valid ? Elided(rules_[row].caption) : QString());
    expression_->setPlainText(valid ? ToQString(rules_[row].expression) : QString());
}

void RulesBuilder::EditRow(int row) {
    const bool existing = row >= 0 && row < static_cast<int>(rules_.size());
    // A row outside rules_, such as -1 from New, starts from an empty PersonalRule.
    PersonalRule rule = existing ? rules_[row] : PersonalRule{};
    // Every rule but the edited one is collected here; a new rule is compared with all of them.
    std::vector<PersonalRule> others;
    for (int i = 0; i < static_cast<int>(rules_.size()); ++i)
        if (i != row)
            others.push_back(rules_[i]);
    if (!editor_->Edit(rule, others))
        return;
    // A new rule is appended and takes the next number.
    if (existing)
        rules_[row] = rule;
    else
        rules_.push_back(rule);
    Save();
}

void RulesBuilder::DeleteRow(int row) {
    // Out-of-range rows, such as -1 when nothing is selected, are ignored.
    if (row < 0 || row >= static_cast<int>(rules_.size()))
        return;
    rules_.erase(rules_.begin() + row);
    Save();
}

void RulesBuilder::Save() {
    try {
        // With no ListStore given, a local empty one is used for this save only.
        ListStore scratch;
        SavePersonalRules(obxFolder_(), lists_ ? *lists_ : scratch, rules_);
    } catch (const std::exception&) {
        CurrentDialogs().MessageBox(this, Said("TRB", "LNotSaved"),
                                    MsgKind::Error, MsgButtons::Ok);
    }
    Reload();
}

}  // namespace obx
