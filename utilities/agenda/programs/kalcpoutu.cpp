// Replaced by the program's main.
int main() { return 1; }
