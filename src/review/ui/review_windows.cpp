/*
 * Creates and owns the review windows: stopped messages, preview headers, and the white and black
 * list editors. Each window gets lambdas that read ProgramState when they are called rather than
 * copies, so they always see the current folders, settings and lists. The appTitle signal of all
 * four windows is forwarded through this object's own appTitle.
 */
#include "review/ui/review_windows.h"

#include "analysis/claims.h"
#include "check/message_model.h"
#include "core/program_state.h"
#include "lists/ui/list_editors.h"
#include "review/ui/preview_window.h"
#include "review/ui/stopped_messages_window.h"

namespace obx {

ReviewWindows::ReviewWindows(ProgramState& program, std::function<void(int ms)> shortenClaimsTimer) : program_(program) {
    StoppedEnv stopped;
    // The lambdas capture program by reference, so it must outlive these windows.
    stopped.dataFolder = [&program] { return program.DataFolder(); };
    stopped.filterLevel = [&program] { return program.Sets().FilterLevel; };
    // The indexes and prepared rules the check shares: a row click matches as a login does.
    stopped.matchLists = [&program] {
        MatchLists m{
            program.Lists(), {}, RuleLanguage(), program.Indexes().blocks, program.Indexes().rules};
        // readOnly keeps a click in the stopped-messages window from changing the shared lists.
        m.readOnly = true;
        return m;
    };
    stopped_ = std::make_unique<StoppedMessagesWindow>(std::move(stopped));

    PreviewEnv preview;
    preview.board = &program.Preview();
    preview.lists = &program.Lists();
    preview.obxFolder = [&program] { return program.ObxFolder(); };
    preview.claimsFolder = [&program] { return ClaimsFolder(program.Sets()); };
    // Passed on to PreviewWindow, whose Apply asks for 2000 ms.
    preview.shortenClaimsTimer = std::move(shortenClaimsTimer);
    preview_ = std::make_unique<PreviewWindow>(std::move(preview));

    const ListEditorEnv lists{[&program] { return program.ObxFolder(); }, &program.Lists()};
    white_ = std::make_unique<WhiteListEditor>(lists, book_);
    black_ = std::make_unique<BlackListEditor>(lists);

    connect(stopped_.get(), &StoppedMessagesWindow::appTitle, this, &ReviewWindows::appTitle);
    connect(preview_.get(), &PreviewWindow::appTitle, this, &ReviewWindows::appTitle);
    connect(white_.get(), &ListEditor::appTitle, this, &ReviewWindows::appTitle);
    connect(black_.get(), &ListEditor::appTitle, this, &ReviewWindows::appTitle);
}

ReviewWindows::~ReviewWindows() = default;

void ReviewWindows::OpenStoppedMessages() {
    stopped_->Open();
}

void ReviewWindows::OpenWhiteList() {
    white_->Execute();
    // After the editor returns, the proxy's copy is reloaded from the folder; true selects the
    // white list, false the black list.
    ReloadList(program_.Lists(), program_.ObxFolder(), true);
}

void ReviewWindows::OpenBlackList() {
    black_->Execute();
    ReloadList(program_.Lists(), program_.ObxFolder(), false);
}

void ReviewWindows::AppendBox(const PreviewBatch& batch) {
    preview_->AppendBox(batch);
}

}  // namespace obx
