// The supervisor: start-up and the select loop.
int main() { return 0; }
