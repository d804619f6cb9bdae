#pragma once

// The two modal debug views of a test play: the picture information view (F7) lists the pictures
// page by page with their position, size, source and who last showed and moved them; the variable
// watch view (F9) lists the normal, string and system variables with their names in columns. Both
// draw over a captured image of the screen, present it themselves and poll the input in their own
// loop until the player closes them; the game does not advance meanwhile.

#include <array>
#include <functional>
#include <string>
#include <vector>

class Game_PictureEntry;

// F7 in a test play (nothing outside one).
void ShowPictureInfoView();
// F9 in a test play, with the flag set: the horizontal offset starts at 0 (nothing outside one).
void ShowVariableWatchView(int resetOffset);
// The variable view's scroll bar at the bottom of the screen for entries first .. end of total.
void DrawWatchScrollBar(int first, int end, int total);

// ---- The layouts, apart from the drawing ----

// One section of the variable view: its header and its entries, as the view prints them.
struct WatchSectionText {
    std::string Header;
    std::vector<std::string> Entries;
};
// The variable view's four sections in order, from the variable store and the names of the system
// database: the normal variables of every integer group (system-database types 14 on) under one
// header, then the string variables (type 4), the system variables (type 6) and the system strings
// (type 5).
std::vector<WatchSectionText> CollectWatchSections();

// Width of the variable view's columns together: the screen width rounded down to the window
// scale, plus 20, rounded down to a multiple of 320; at least 320.
int WatchViewWidth(int screenWidth, int scale);

// Walks the variable view's layout for a screen of the given height and view width: sections of
// the given sizes, each a header and its entries. Calls header (x, y) and entry (x, y) with the
// positions before the horizontal offset, and page (first, end) each time a page is complete
// (also after the last entry). Returns the x of the last column.
int WalkWatchLayout(int height, int viewWidth, const std::vector<int>& sectionSizes,
                    const std::function<void(int section, int x, int y)>& header,
                    const std::function<void(int section, int index, int x, int y)>& entry,
                    const std::function<void(int first, int end)>& page);

// The size the picture view gives a picture: a window picture's window size times its zoom, a
// string picture's text size, else its image size.
std::array<int, 2> PictureInfoSize(const Game_PictureEntry& entry);
// The box (left, top, right, bottom) that stands for a picture's rectangle as last drawn (left,
// right, top, bottom) in the picture view's miniature of the screen at (left, y): the rectangle
// scaled by 1 / ((screen height / 30) / window scale), and at least 3 pixels each way when the
// rectangle has an area, so that a thin picture still shows its fill inside its outline.
std::array<int, 4> PictureMiniatureBox(const std::array<double, 4>& shown, int screenHeight, int scale,
                                       int left, int y);
// Pictures per page of the picture view for row unit u: (height - 28) / (4 u).
int PictureViewPageSize(int height, int rowUnit);

// The "%s%s%s%s%s%s%s%s%s" text of who last showed or moved a picture: " Map" and the map, the
// event label (" Ev" or " MapEv") and the event, " コモン" and the common event, " / ", the line
// and "行 "; a part recorded as -1 is left out.
std::string DescribePictureSource(int map, int mapEvent, int commonEvent, int line, const char* eventLabel);
