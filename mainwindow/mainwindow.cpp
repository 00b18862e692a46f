// Placeholder translation unit until the window's sources land.
