-- CREATE TABLE: type words, clauses, the primary-key index and the refusals.
login quorvane,tolvibe;
create table t (a char(10), b number(5,2));
create table t (a char(10));
create table systable (a char(1));
create table u (id long primary key, n char(5) not null default abc, d date default '01-15-2024', q time, x double, k int auto_increment initial 100, v varchar(20), w text, p password, s storage, f number(8) formula 'x*2');
describe u;
create table bad (a char(5) b char(3));
create table bad (a char(0));
create table bad (a number(2,5));
create table bad (a char(10.5));
create table bad (a date default '13-45-2000');
create table bad (a long default 123456789012345678901);
create table bad (a char(5), x check (a > 1));
create table bad (a char(5), primary key (b));
create table bad (a blob);
create table bad (a int auto increment initial);
create table bad (a char(10))
create table ok2 (a char(5), x constraint (), primary char(3), primary key (a)); extra words
describe ok2;
create table colours (e enum('red','Green','blue') default red);
describe colours;
create table bad (e enum('a','A'));
create table files (d dir, f file docs);
describe files;
create table orders (id long foreign key reference u on delete cascade, q number(3));
describe orders;
create table bad (n char(5) foreign key reference u);
create table bad as select * from u;
-- A dropped name is taken over only by an accepted statement, in either form; a refused one leaves the dropped table.
drop table bad;
create table bad as select nosuch from u;
create table bad (x char(2) y);
recover table bad;
drop table bad;
create table bad (x char(2));
describe bad;
drop table bad;
insert into t values ('x', 1.5);
create table bad (k) as select b from t;
select * from bad;
