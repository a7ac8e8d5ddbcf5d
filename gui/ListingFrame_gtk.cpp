/*
 * Builds the list-and-buttons frame that both extraction windows share, and runs one rip from it.
 * TListBox keeps each entry's own bytes beside the valid UTF-8 form it shows, so the selected
 * entry comes back unchanged. SelectedEntry and ChooseTarget pick the entry and the target,
 * OpenRipLog hides the window behind a log window, and RunRip ends the modal showing or brings the
 * window back. on_show queues the listing for the main loop, and BringBack makes the next showing
 * skip it once.
 */
#include "gui/ListingFrame_gtk.h"

#include "gui/LogWindow_gtk.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "sources/RipProgress.h"

namespace sonvexa
{

TListBox::TListBox(const std::string& name)
{
    View.set_name(name);
    Store = Gtk::ListStore::create(Columns);
    View.set_model(Store);
    View.append_column("", Columns.Text);
    View.set_headers_visible(false);
    View.get_selection()->set_mode(Gtk::SELECTION_SINGLE);
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    set_shadow_type(Gtk::SHADOW_IN);
    add(View);
}

void TListBox::SetItems(const std::vector<std::string>& items)
{
    Store->clear();
    // Entries keeps the given bytes and the store gets only their valid form, so Items() returns
    // what the report held.
    Entries = items;
    for (const std::string& item : Entries)
        (*Store->append())[Columns.Text] = MakeValidUtf8(item);
}

int TListBox::ItemIndex() const
{
    // The selection is reached only through a non-const view; nothing is changed.
    const auto selected = const_cast<Gtk::TreeView&>(View).get_selection()->get_selected();
    if (!selected)
        return -1;
    // A list-store path holds one index, the row number; a row beyond Entries answers -1.
    const int index = Store->get_path(selected).front();
    return index < static_cast<int>(Entries.size()) ? index : -1;
}

void TListBox::SetItemIndex(int index)
{
    // Any index out of range, -1 included, clears the selection.
    if (index < 0 || index >= static_cast<int>(Entries.size()))
    {
        View.get_selection()->unselect_all();
        return;
    }
    Gtk::TreeModel::Path path;
    path.push_back(index);
    View.get_selection()->select(path);
}

bool GtkInputQuery(const std::string& title, const std::string& prompt, std::string& text)
{
    Gtk::Dialog box(MakeValidUtf8(title), true);
    Gtk::Label label(MakeValidUtf8(prompt));
    label.set_alignment(0.0f, 0.5f);
    Gtk::Entry edit;
    edit.set_text(MakeValidUtf8(text));
    edit.set_activates_default(true);
    box.get_vbox()->pack_start(label, Gtk::PACK_SHRINK, 4);
    box.get_vbox()->pack_start(edit, Gtk::PACK_SHRINK, 4);
    box.add_button(Gtk::Stock::CANCEL, Gtk::RESPONSE_CANCEL);
    box.add_button(Gtk::Stock::OK, Gtk::RESPONSE_OK);
    box.set_default_response(Gtk::RESPONSE_OK);
    box.show_all();
    if (box.run() != Gtk::RESPONSE_OK)
        return false;
    // text changes only on OK; raw gives the entry's UTF-8 bytes.
    text = edit.get_text().raw();
    return true;
}

void DestroyExtractionLog(const TLogHandle& log)
{
    // The log window belongs to this run alone; nobody watches it close, so no long pauses.
    CloseLogWindow(log, 0, 20);
}

TListingFrame::TListingFrame(const std::string& name, int width, int height, int buttonsTop, int cancelHeight)
    : Label1("Title number,audio track"), ListBox1("ListBox1")
{
    set_name(name);
    set_title(name);
    set_default_size(width, height);
    Label1.set_name("Label1");
    ListBox1.set_size_request(727, 352);
    SetUpButton(Button1, "Button1", "Rip selected DTS, ac3 or lpcm");
    Button1.set_size_request(255, 60);
    SetUpButton(Button2, "Button2", "Cancel");
    Button2.set_size_request(159, cancelHeight);
    Layout.put(Label1, 24, 24);
    Layout.put(ListBox1, 24, 56);
    Layout.put(Button1, 24, buttonsTop);
    Layout.put(Button2, 592, buttonsTop);
    add(Layout);
    Layout.show_all();
    Button2.signal_clicked().connect(sigc::mem_fun(*this, &TListingFrame::Button2Click));
}

void TListingFrame::Button2Click()
{
    CloseModal(mrCancel);
}

bool TListingFrame::SelectedEntry(const std::string& nothingSelected, std::string& entry)
{
    // A click while listing or ripping is ignored without a message.
    if (Busy)
        return false;
    const int index = ListBox1.ItemIndex();
    if (index < 0)
    {
        ShowMessage(nothingSelected);
        return false;
    }
    entry = ListBox1.Items()[static_cast<std::size_t>(index)];
    return true;
}

TListingFrame::TTargetChoice
TListingFrame::ChooseTarget(const std::string& word,
                            const std::function<std::string(const std::string&)>& refusal,
                            std::string& target)
{
    // For word "ac3" the filter is "ac3|*.ac3", so a typed "track" becomes "track.ac3".
    SaveDialog1.Filter = word + "|*." + word;
    SaveDialog1.DefaultExt = word;
    // Reset on every call, so each choice starts from the same proposed name and not from the last
    // target.
    SaveDialog1.FileName = "noname";
    if (!SaveDialog1.Execute())
        return TTargetChoice::Cancelled;
    // Made absolute first, so `refusal` sees a full path; a non-empty answer is the message to
    // show.
    target = AbsolutePath(SaveDialog1.FileName);
    const std::string refused = refusal(target);
    if (!refused.empty())
    {
        ShowMessage(refused);
        return TTargetChoice::Refused;
    }
    return TTargetChoice::Chosen;
}

TLogHandle TListingFrame::OpenRipLog(const std::string& what)
{
    // In view, not minimised: the rip is what the user waits for, with this window hidden.
    const TLogHandle log = CreateLogWindow(ReadAudioStreamCaption, false);
    if (TLogWindow* window = LogWindowOf(log))
        window->ShowTask(what);
    // Hidden only after the log window exists, so that window is in view when this one goes.
    hide();
    return log;
}

void TListingFrame::BringBack(const TLogHandle& log, const std::string& message)
{
    // The log goes first; KeepListOnShow makes on_show keep the old list, and the message comes
    // after the window is presented.
    DestroyExtractionLog(log);
    KeepListOnShow = true; // back as it was, not listed again
    show();
    present();
    if (!message.empty())
        ShowFailureMessage(message);
}

void TListingFrame::RunRip(TExtraction extraction, const TLogHandle& log, const std::function<void()>& pump,
                           const std::function<void(TExtraction&)>& prepare)
{
    const auto tail = std::make_shared<TTailLog>(log);
    TExtractResult result;
    try
    {
        if (prepare)
            prepare(extraction);
        // Runs on this thread: the runner posts from here, so the bar is set directly.
        const double announced = extraction.AnnouncedSeconds;
        // Each line is parsed against the announced length; lines without known progress leave the
        // bar as it was.
        tail->OnLine = [log, announced](const std::string& line)
        {
            const TRipProgress progress = ParseRipProgress(line, announced);
            TLogWindow* window = progress.Known() ? LogWindowOf(log) : nullptr;
            if (window)
                window->ShowProgress(progress.Fraction, RipProgressText(progress, announced));
        };
        result = RunExtraction(extraction, tail, pump);
    }
    catch (const std::exception& e)
    {
        // An exception from prepare or from the run shows this window again with its list and the
        // message.
        BringBack(log, e.what());
        return;
    }
    // Told before the log window goes away, so its lines can still be read.
    if (!result.Complete)
        ShowFailureMessage(result.Message);
    CloseModal(result.Complete ? mrOk : mrCancel);
    DestroyExtractionLog(log);
}

void TListingFrame::on_show()
{
    TForm::on_show();
    if (KeepListOnShow)
    {
        KeepListOnShow = false;
        return;
    }
    // Drops a listing still queued from an earlier showing, so at most one is pending.
    PendingShow.disconnect();
    PendingShow = Glib::signal_idle().connect(
        [this]
        {
            if (get_visible()) // not when the showing ended before the main loop came round
                FormShow();
            // false removes the idle source, so the listing runs once per showing.
            return false;
        });
}

} // namespace sonvexa
