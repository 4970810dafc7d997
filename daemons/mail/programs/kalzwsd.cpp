// kalzwsd: the mail and remote-request daemon.
int main() { return 0; }
