// The progress window of a batch of several files: how many files, the counter, Cancel, which
// stops the creation of further jobs (running jobs finish), and a line per failed file. Created once at
// start-up and shown only during a batch. GUI thread only.
#pragma once

#include "gui/Controls_gtk.h"

#include <string>
#include <vector>

namespace sonvexa
{

class TBatchProgressWindow : public TForm
{
public:
    TBatchProgressWindow();

    // Before each batch: not stopped, "Cancel", "Converted files", no message.
    void PrepareForBatch();
    // "Cancel": no new jobs; the running ones are not touched.
    void Button1Click();
    // A failed file of the batch: one line with its name and the reason, below the counter; the
    // line is written to standard error as well ("sonvexa: " and the line).
    void AddFailure(const std::string& line);
    std::vector<std::string> FailureLines() const;

    bool Stopped = false;

    Gtk::Fixed Client;
    Gtk::Label Label1, Total, Label3, FilesDone, Label2;
    Gtk::EventBox Label2Background;
    Gtk::Button Button1;
    Gtk::ScrolledWindow FailuresScroll;
    Gtk::TextView Failures;
};

} // namespace sonvexa
