-- A partial compare of a text field with a text of digits compares the texts, with or without an index.
login quorvane,tolvibe;
create table phones (c char(10), n int);
insert into phones values ('13-555', 1);
insert into phones values ('14-555', 2);
insert into phones values ('135', 3);
select n from phones where c =[2] '13';
select n from phones where c =[3] '13-';
select n from phones where c !=[2] '13';
create index phones_c on phones (c);
select n from phones where c =[2] '13';
select n from phones where c !=[2] '13';
