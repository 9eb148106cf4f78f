#pragma once
#include <string>

class TDudarEzVect;

// What drawing the view's objects onto its picture as it is now would cost,
// against the object drawing budget: empty when it fits, else the reason. A
// loader that sizes the picture only after the load asks again once it has.
std::string ObjectsOverDrawBudget(TDudarEzVect& view);
