// SEARCH AI: the exact top-k search of an AI table by a vector literal or by
// a text its provider embeds, returned as a result table and, with INTO
// TEMP, kept as an ordinary table of the database until the session ends
// (at most 16 per session).
#pragma once

struct VELQUOR_OBJECT;

constexpr int AI_INTO_TEMP_LIMIT = 16;

int ai_search(VELQUOR_OBJECT *obj, const char *text);
// Drops the session's INTO TEMP tables and empties its list.
void ai_search_cleanup(VELQUOR_OBJECT *obj);
