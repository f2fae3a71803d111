CREATE INDEX inbound_sender ON inbound (sender, action, received);
