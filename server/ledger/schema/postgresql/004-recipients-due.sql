CREATE INDEX recipients_due ON recipients (state, in_flight, next_try);
