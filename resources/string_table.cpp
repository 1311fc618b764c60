// The string table.
