// The boot shell: from power-on to the session program.
int main() { return 0; }
