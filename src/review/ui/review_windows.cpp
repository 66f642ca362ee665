#include "review/ui/review_windows.h"

#include "analysis/claims.h"
#include "core/check/message_model.h"
#include "core/tmf.h"
#include "lists/ui/list_editors.h"
#include "review/ui/preview_window.h"
#include "review/ui/stopped_window.h"

namespace obx {

ReviewWindows::ReviewWindows(TMF& tmf, std::function<void(int ms)> shortenClaimsTimer) : tmf_(tmf) {
    StoppedEnv stopped;
    stopped.dataFolder = [&tmf] { return tmf.DataFolder(); };
    stopped.filterLevel = [&tmf] { return tmf.Sets().FilterLevel; };
    stopped.matchLists = [&tmf] {
        return MatchLists{tmf.Lists(), tmf.ObxFolder(), RuleLanguage()};
    };
    stopped_ = std::make_unique<TSM>(std::move(stopped));

    PreviewEnv preview;
    preview.board = &tmf.Preview();
    preview.lists = &tmf.Lists();
    preview.obxFolder = [&tmf] { return tmf.ObxFolder(); };
    preview.claimsFolder = [&tmf] { return ClaimsFolder(tmf.Sets()); };
    preview.shortenClaimsTimer = std::move(shortenClaimsTimer);
    preview_ = std::make_unique<TPR>(std::move(preview));

    const ListEditorEnv lists{[&tmf] { return tmf.ObxFolder(); }, &tmf.Lists()};
    white_ = std::make_unique<TWL>(lists, book_);
    black_ = std::make_unique<TBL>(lists);

    connect(stopped_.get(), &TSM::appTitle, this, &ReviewWindows::appTitle);
    connect(preview_.get(), &TPR::appTitle, this, &ReviewWindows::appTitle);
    connect(white_.get(), &ListEditor::appTitle, this, &ReviewWindows::appTitle);
    connect(black_.get(), &ListEditor::appTitle, this, &ReviewWindows::appTitle);
}

ReviewWindows::~ReviewWindows() = default;

void ReviewWindows::OpenStoppedMessages() {
    stopped_->Open();
}

void ReviewWindows::OpenWhiteList() {
    white_->Execute();
    ReloadList(tmf_.Lists(), tmf_.ObxFolder(), true);
}

void ReviewWindows::OpenBlackList() {
    black_->Execute();
    ReloadList(tmf_.Lists(), tmf_.ObxFolder(), false);
}

void ReviewWindows::AppendBox(const PreviewBatch& batch) {
    preview_->AppendBox(batch);
}

}  // namespace obx
