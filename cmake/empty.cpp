// The shared library's own translation unit: everything it holds comes from
// the core static library (the exports live in src/frame).
