// The handheld USB transfer library replacement (placeholder until built).
