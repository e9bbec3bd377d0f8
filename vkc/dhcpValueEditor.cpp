// The DHCP option value editor of the DHCP options dialog (comes with it).
