// Dorvanix: the administration program.
int main() { return 0; }
