#pragma once

// What the runners need of the message windows that has no better home yet.

class Game_EventRunner;

// The message and choice windows closed by an abort.
void CloseMessageAndChoiceWindows();
