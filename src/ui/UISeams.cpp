#include "ui/UISeams.h"

void RegisterUserInterface()
{
}
