# The shell's own session is a superuser's: it creates, drops, recovers and
# connects databases; after DISCONNECT it is logged in no more.
create database sales container = yes, dbsize = 10;
create database sales;
create database 'a/b';
create database x container yes;
add host srv1, '10.0.0.9', 4000;
add host srv1, '10.0.0.9', 4000;
delete host srv1;
connect nothere;
connect sales @srv1;
connect sales@ srv1;
connect 'sales';
drop database sales;
connect sales;
recover database sales;
connect sales@anyhost;
connect sales;
disconnect;
disconnect;
create database other;
