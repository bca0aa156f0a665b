// utilsTarvoNative.json_frame_text: the JSON text of a DataFrame's columns, written in one pass
// into one str. jsonTarvoNative prepares the columns; without this function (plain Python) it
// joins the same text from a str per value, which costs an object per cell.
#pragma once

#include "support/PyRef.h"

// json_frame_text(keys, columns, rows, as_columns) -> str
//   keys: the columns' names as JSON strings (quotes and escapes included), one per column.
//   columns: one (kind, values) or (kind, values, gaps) tuple per column, `rows` values each,
//   gaps a buffer of bools true where the row has no value (written null):
//     "i" / "u": a buffer of 64-bit signed / unsigned integers
//     "f": a buffer of doubles, NaN and the infinities written as null
//     "b": a buffer of bools
//     "M": a buffer of 64-bit microseconds from 1970-01-01, the smallest value a missing one;
//          written "YYYY-MM-DDThh:mm:ss", ".ffffff" after it when there are microseconds
//     "s": a list of str and None, written as JSON strings and null
//     "t": a list of str, each already the JSON text of its value
//   as_columns: false for rows ([{key: value, ...}, ...]), true for
//     {"columns": [keys], "data": {key: [values], ...}}.
// Raises TypeError or ValueError for columns not of that form.
PyObject* JsonFrameText(PyObject* module, PyObject* args);
