// The shared library's own translation unit: the exported C API comes from
// the engine archive, linked in whole; the version script keeps every other
// symbol local.
