#include "interpreter/InterpreterServices.h"

std::int32_t g_TitleReturnCause = 0;
