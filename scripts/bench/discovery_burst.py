# One discovery burst from the terminal side: the record of terminal i (its
# own MAC, host name and address in 10.77.0.0/16), to the server 10.77.0.1,
# port 779.  Run inside the terminals' network namespace.
import socket, struct
for i in range(500):
    address = '10.77.%d.%d' % (1 + i // 250, 1 + i % 250)
    host = b'term-%03d\0' % i
    record = bytes([2]) + struct.pack('<I', 6) + b'5.0.7\0' + struct.pack('<I', len(host)) + host
    record += bytes([0x02, 0x77, 0x00, 0x00, i >> 8, i & 0xFF]) + bytes([1]) + socket.inet_aton('10.77.0.1')
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    s.sendto(record, ('10.77.0.1', 779))
    s.close()
