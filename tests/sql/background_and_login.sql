# Background commands belong to the session that added them; a session
# without a login adds none, removes none and gets no database list.
add background command nightly, 60, 'pack table orders;';
drop background command nightly;
drop background command nightly;
add background command keep, 60, 'pack table orders;';
disconnect;
login nobody,wrongpw;
add background command sneaky, 60, 'pack table orders;';
drop background command keep;
delete background command keep;
list database;
