#pragma once

// The mark that ends a printed line with a goal: scripts/bench counts the
// marks and lists every line that missed its goal in its summary. A line with
// several goals is met only when all of them are.
inline const char *goalMark(bool met)
{
    return met ? "[met]" : "[MISSED]";
}
