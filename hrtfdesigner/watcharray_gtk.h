// The array inspection window: a diagnostic view of a float array (eight values a line, its size
// in SizeArray). Created at start-up and never shown by the program's own menus. GUI thread only.
#pragma once

#include "app/Controls_gtk.h"
#include "dsp/CooleyFFTunit.h"

namespace sonvexa
{

class TForm2 : public TForm
{
public:
    TForm2();

    void FormShow();
    void Button1Click(); // Close

    RArray Data;

    Gtk::Fixed Layout;
    TMemo Memo1;
    Gtk::Button Button1;
    TLabeledEdit SizeArray;

protected:
    void on_show() override;
};

} // namespace sonvexa
