<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>Cli</name>
    <message>
        <source>none</source>
        <translation>нет</translation>
    </message>
    <message>
        <source>stopped before the count</source>
        <translation>остановлена до заданного количества</translation>
    </message>
    <message>
        <source>the number mode writes no number on a card</source>
        <translation>режим генерации номера не записывает номер на карту</translation>
    </message>
    <message>
        <source>code %1 is the last code, and no code is written on two cards</source>
        <translation>код %1 — последний, а один код не записывается на две карты</translation>
    </message>
    <message>
        <source>the code does not step on, and no code is written on two cards</source>
        <translation>код не увеличивается, а один код не записывается на две карты</translation>
    </message>
    <message>
        <source>code %1 is held by another card, and the code steps no further</source>
        <translation>код %1 выдан другой карте, а дальше код не увеличивается</translation>
    </message>
    <message>
        <source>card %1 was written in this run already; not written again, take it off</source>
        <translation>карта %1 уже записана в этой серии; повторно не записывается, снимите её</translation>
    </message>
    <message>
        <source>%1 is held by %2; using %3</source>
        <translation>код %1 выдан карте %2; используется код %3</translation>
    </message>
    <message>
        <source>card %1 not written yet: %2; leave it on the reader, the run goes on by itself</source>
        <translation>карта %1 пока не записана: %2; оставьте её на считывателе, серия продолжится сама</translation>
    </message>
    <message>
        <source>card %1 holds %2 already; not written, take it off (--rewrite writes over it)</source>
        <translation>карта %1 уже занята (%2); не записана, снимите её (--rewrite записывает поверх)</translation>
    </message>
    <message>
        <source>card %1 not written: %2; take it off</source>
        <translation>карта %1 не записана: %2; снимите её</translation>
    </message>
    <message>
        <source>card %1 not written: code %2 is %3 (--allow-duplicate issues it again)</source>
        <translation>карта %1 не записана: код %2 %3 (--allow-duplicate выдаёт его повторно)</translation>
    </message>
    <message>
        <source>written</source>
        <translation>записана</translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation>ошибка: %1</translation>
    </message>
    <message>
        <source>laid card %1/%2: code %3 %4, take it off</source>
        <translation>карта %1/%2: код %3 %4, снимите карту</translation>
    </message>
    <message>
        <source>cards written: %1, failed: %2, codes: %3, next code: %4</source>
        <translation>записано карт: %1, ошибок: %2, коды: %3, следующий код: %4</translation>
    </message>
    <message>
        <source>numbers unconfirmed: %1 (codes %2): they stay held; lay those cards again to settle them</source>
        <translation>не подтверждено номеров: %1 (коды %2): номера остаются за картами; положите эти карты снова для проверки</translation>
    </message>
    <message>
        <source>the run ended after %1 of %2 cards: %3</source>
        <translation>серия завершена после %1 из %2 карт: %3</translation>
    </message>
    <message>
        <source>%1/%2 written in all, %3 here, </source>
        <translation>записано %1/%2 всего, %3 здесь, </translation>
    </message>
    <message>
        <source>%1/%2 written, </source>
        <translation>записано %1/%2, </translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>ошибок %1</translation>
    </message>
    <message>
        <source>, %1 unconfirmed</source>
        <translation>, не подтверждено %1</translation>
    </message>
    <message>
        <source>, %1 cards/min</source>
        <translation>, %1 карт/мин</translation>
    </message>
    <message>
        <source>, last code %1</source>
        <translation>, последний код %1</translation>
    </message>
    <message>
        <source> - waiting for the reader</source>
        <translation> - ожидание считывателя</translation>
    </message>
    <message>
        <source> - take the card off</source>
        <translation> - снимите карту</translation>
    </message>
    <message>
        <source> - lay the next card</source>
        <translation> - положите следующую карту</translation>
    </message>
    <message>
        <source>Recognises the card on the reader and prints its kind (the card status).</source>
        <translation>Распознаёт карту на считывателе и выводит её вид (состояние карты).</translation>
    </message>
    <message>
        <source>Lists the card sector by sector with the key that opens each one. --json prints one
JSON object instead: uid, sak and per sector its number and key name (null when no
key opened it).</source>
        <translation>Выводит карту по секторам с ключом, который открывает каждый сектор. --json выводит
вместо этого один объект JSON: uid, sak и для каждого сектора его номер и имя ключа
(null, если ни один ключ его не открыл).</translation>
    </message>
    <message>
        <source>Makes the card a programming card carrying the settings and the create-group values.</source>
        <translation>Делает карту картой программирования с настройками и значениями группы «Создание
рабочих карт».</translation>
    </message>
    <message>
        <source>Loads the settings and the create-group values from a programming card and prints them
as the options that give them.</source>
        <translation>Загружает с карты программирования настройки и значения группы «Создание рабочих
карт» и выводит их в виде параметров, которые их задают.</translation>
    </message>
    <message>
        <source>Makes an initialisation card for new readers (block 4) or for system readers (the work
block).</source>
        <translation>Делает инициализационную карту для новых считывателей (блок 4) или для системных
считывателей (рабочий блок).</translation>
    </message>
    <message>
        <source>Makes the service card D.</source>
        <translation>Делает сервисную карту D.</translation>
    </message>
    <message>
        <source>Clears what the system wrote on the card. A programming card is cleared only with
--yes-really, which answers both confirmations.</source>
        <translation>Стирает с карты то, что записала система. Карта программирования стирается только с
--yes-really, который отвечает на оба подтверждения.</translation>
    </message>
    <message>
        <source>Personalises a MIFARE Plus card in security level 0 into security level 1.</source>
        <translation>Персонализирует карту MIFARE Plus: переводит её из уровня безопасности 0 в уровень 1.</translation>
    </message>
    <message>
        <source>Lists the register&apos;s entries, oldest first: a line each with the local time, the UID,
the operation, the number F:C, the outcome, the detail, the station and the operator
(&quot;-&quot; for none). --since takes the entries from that day on, in UTC. --json prints one
JSON array of objects with time (UTC), station, operator, uid, operation, facility,
code, mask, outcome and detail, null where an entry has no value; --csv prints CSV.</source>
        <translation>Выводит записи журнала, начиная со старых: по строке на запись с местным временем,
UID, операцией, номером F:C, итогом, подробностями, станцией и оператором (&quot;-&quot;, если
значения нет). --since берёт записи начиная с этого дня, по UTC. --json выводит один
массив JSON из объектов с полями time (UTC), station, operator, uid, operation,
facility, code, mask, outcome и detail, null там, где у записи нет значения; --csv
выводит CSV.</translation>
    </message>
    <message>
        <source>Says which cards hold the number F:C, since when, and which of them were marked lost;
or what the card UID holds: its latest entry done, and its entries still pending. A
card holds a number from the write that gives it until the card is read carrying
another. Status 1 when no card holds the number, or the register knows of nothing the
card holds.</source>
        <translation>Сообщает, каким картам выдан номер F:C, с какого времени и какие из них отмечены как
утерянные; или что числится за картой UID: её последняя выполненная запись и записи,
которые ещё ожидают. Номер числится за картой с той записи, которая его дала, пока
карту не прочитают с другим номером. Код выхода 1, если номер не выдан ни одной
карте или в журнале за картой ничего не числится.</translation>
    </message>
    <message>
        <source>Marks the card that holds the number F:C as lost: the card is gone, and goes on
holding the number. --uid names the card when several hold it. Status 1, with the
reason, when no card holds the number, or the card was marked lost already.</source>
        <translation>Отмечает карту, за которой номер F:C, как утерянную: карты больше нет, а номер
остаётся за ней. --uid указывает карту, если номер выдан нескольким. Код выхода 1 с
причиной, если номер не выдан ни одной карте или карта уже отмечена как утерянная.</translation>
    </message>
    <message>
        <source>Writes every entry of the register to FILE as CSV, replacing the file.</source>
        <translation>Записывает все записи журнала в FILE в виде CSV, заменяя файл.</translation>
    </message>
    <message>
        <source>Settings options (the settings tab; defaults as the tab starts):
  --system-key HEX        the system key, 6 hexadecimal bytes such as 11.22.33.44.55.66, with
                          &quot;.&quot;, &quot;:&quot;, &quot;-&quot; or a space between them (default 00.00.00.00.00.00: none)
  --work-block N          the card block of working and initialisation cards (default 8)
  --work-sector N         the same as the sector&apos;s first data block
  --cell N                the reader&apos;s cell, 0..7 (default 0)
  --cells LIST            the enabled cells among 1..7, such as 1,3 (default none)
  --format NAME           a standard output format: &quot;Эмуляция DS1990&quot; (ds1990, the default),
                          &quot;Wiegand 26&quot; (wiegand26), &quot;Wiegand 37&quot; (wiegand37), &quot;KSF (Wiegand 33)&quot;
                          (ksf), &quot;Wiegand 40&quot; (wiegand40), &quot;Wiegand 42&quot; (wiegand42),
                          &quot;Wiegand 34&quot; (wiegand34)
  --wiegand LENGTH        a custom format of LENGTH data bits, 7..64 (default 24), with left
                          parity, right parity and right inverted as the tab starts; change them
                          with --[no-]left-parity --[no-]left-inverted --[no-]right-parity
                          --[no-]right-inverted (each of them chooses the custom format too)
  --number-mode N         how the reader makes a card number, 0..5 (default 0); in modes 1 and 3
                          the reader takes the UID, nothing steps on, and working cards get no
                          number (mode 3 makes none)
  --strip-maker-code      strip the maker code from the UID
  --mifare-plus           allow MIFARE Plus cards
  --no-increment          code and counter do not step on after a card
  --from-programming-card load the settings from the programming card on the reader first, take
                          it off, then lay the card for the command
</source>
        <translation>Параметры настроек (вкладка «Настройки»; по умолчанию — как при открытии вкладки):
  --system-key HEX        системный ключ, 6 шестнадцатеричных байт, например
                          11.22.33.44.55.66, с &quot;.&quot;, &quot;:&quot;, &quot;-&quot; или пробелом между ними (по
                          умолчанию 00.00.00.00.00.00: ключа нет)
  --work-block N          блок карты для рабочих и инициализационных карт (по умолчанию 8)
  --work-sector N         то же, в виде первого блока данных сектора
  --cell N                ячейка считывателя, 0..7 (по умолчанию 0)
  --cells LIST            включённые ячейки из 1..7, например 1,3 (по умолчанию нет)
  --format NAME           стандартный формат интерфейса: &quot;Эмуляция DS1990&quot; (ds1990, по
                          умолчанию), &quot;Wiegand 26&quot; (wiegand26), &quot;Wiegand 37&quot; (wiegand37),
                          &quot;KSF (Wiegand 33)&quot; (ksf), &quot;Wiegand 40&quot; (wiegand40), &quot;Wiegand 42&quot;
                          (wiegand42), &quot;Wiegand 34&quot; (wiegand34)
  --wiegand LENGTH        произвольный формат из LENGTH бит данных, 7..64 (по умолчанию 24),
                          с левой чётностью, правой чётностью и правой инверсией, как при
                          открытии вкладки; они меняются параметрами --[no-]left-parity
                          --[no-]left-inverted --[no-]right-parity --[no-]right-inverted
                          (каждый из них тоже выбирает произвольный формат)
  --number-mode N         как считыватель получает номер карты, 0..5 (по умолчанию 0); в
                          режимах 1 и 3 считыватель берёт UID, ничего не увеличивается, и
                          рабочие карты не получают номера (режим 3 их не создаёт)
  --strip-maker-code      удалить код производителя из UID
  --mifare-plus           разрешить карты MIFARE Plus
  --no-increment          код и счётчик не увеличиваются после карты
  --from-programming-card перед командой загрузить настройки с карты программирования на
                          считывателе; затем снимите её и положите карту для команды
</translation>
    </message>
    <message>
        <source>The register keeps an entry for every card operation that writes: pending before
the first write, then done or failed. The register commands reach no reader, and take no
--port or settings options. The register is the settings file&apos;s [register] path or url, by
default $XDG_DATA_HOME/ruzor/register.sqlite; with enabled=false they refuse to run.
</source>
        <translation>Журнал хранит запись о каждой операции, которая пишет на карту: «ожидает» до первой
записи, затем «выполнено» или «ошибка». Команды журнала не обращаются к считывателю и не
принимают --port и параметры настроек. Журнал задают path или url в разделе [register]
файла настроек, по умолчанию $XDG_DATA_HOME/ruzor/register.sqlite; при enabled=false
команды журнала не выполняются.
</translation>
    </message>
    <message>
        <source>
Exit status: 0 done (register find: found), 1 the operation failed or was refused, the
register is unavailable, or register find found nothing, 2 usage or settings error, a
file that cannot be written, or the register switched off, 3 no reader.
</source>
        <translation>
Код выхода: 0 — выполнено (register find: найдено), 1 — операция не удалась или
отклонена, журнал недоступен или register find ничего не нашёл, 2 — ошибка в командной
строке или в настройках, файл нельзя записать или журнал отключён, 3 — нет считывателя.
</translation>
    </message>
    <message>
        <source>a UID has 4, 7 or 10</source>
        <translation>а в UID их 4, 7 или 10</translation>
    </message>
    <message>
        <source>%1 bytes, a UID has 4, 7 or 10</source>
        <translation>байтов: %1, а в UID их 4, 7 или 10</translation>
    </message>
    <message>
        <source>expected %1</source>
        <translation>ожидается %1</translation>
    </message>
    <message>
        <source>a number %1..%2</source>
        <translation>число %1..%2</translation>
    </message>
    <message>
        <source>--ports takes devices between commas</source>
        <translation>--ports принимает устройства через запятую</translation>
    </message>
    <message>
        <source>a key has 6</source>
        <translation>а в ключе их 6</translation>
    </message>
    <message>
        <source>a sector 0..%1</source>
        <translation>сектор 0..%1</translation>
    </message>
    <message>
        <source>expected cells 1..7 separated by commas, or none</source>
        <translation>ожидаются ячейки 1..7 через запятую или none</translation>
    </message>
    <message>
        <source>expected a standard format (see --help)</source>
        <translation>ожидается стандартный формат (см. --help)</translation>
    </message>
    <message>
        <source>a length 7..64</source>
        <translation>длина 7..64</translation>
    </message>
    <message>
        <source>a 32-bit number</source>
        <translation>32-битное число</translation>
    </message>
    <message>
        <source>a number 0..65535</source>
        <translation>число 0..65535</translation>
    </message>
    <message>
        <source>a mask has at most 8</source>
        <translation>а в маске их не больше 8</translation>
    </message>
    <message>
        <source>a number of cards 1..65536</source>
        <translation>число карт 1..65536</translation>
    </message>
    <message>
        <source>expected a day YYYY-MM-DD</source>
        <translation>ожидается дата YYYY-MM-DD</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 не принимает значения</translation>
    </message>
    <message>
        <source>unknown option %1</source>
        <translation>неизвестный параметр %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 требует значения</translation>
    </message>
    <message>
        <source>unknown command %1</source>
        <translation>неизвестная команда %1</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>не указана команда</translation>
    </message>
    <message>
        <source>%1 does not go with %2</source>
        <translation>%1 не используется с командой %2</translation>
    </message>
    <message>
        <source>make-init needs new or system</source>
        <translation>make-init требует new или system</translation>
    </message>
    <message>
        <source>F:C or a UID</source>
        <translation>F:C или UID</translation>
    </message>
    <message>
        <source>a file</source>
        <translation>файл</translation>
    </message>
    <message>
        <source>%1 needs %2</source>
        <translation>для %1 нужно указать %2</translation>
    </message>
    <message>
        <source>%1 %2: expected F:C, a facility of 32 bits and a code 0..65535</source>
        <translation>%1 %2: ожидается F:C — 32-битный объект и код 0..65535</translation>
    </message>
    <message>
        <source>%1 %2: expected F:C, or a UID of 4, 7 or 10 hexadecimal bytes (%3)</source>
        <translation>%1 %2: ожидается F:C или UID из 4, 7 или 10 шестнадцатеричных байт (%3)</translation>
    </message>
    <message>
        <source>unexpected argument %1</source>
        <translation>лишний аргумент %1</translation>
    </message>
    <message>
        <source>make-working needs --facility and --code</source>
        <translation>make-working требует --facility и --code</translation>
    </message>
    <message>
        <source>--csv goes with --count</source>
        <translation>--csv используется только с --count</translation>
    </message>
    <message>
        <source>--rewrite goes with --count</source>
        <translation>--rewrite используется только с --count</translation>
    </message>
    <message>
        <source>--json and --csv: one format at a time</source>
        <translation>--json и --csv: только один формат за раз</translation>
    </message>
    <message>
        <source>--pcsc and --port: one reader at a time</source>
        <translation>--pcsc и --port: только один считыватель за раз</translation>
    </message>
    <message>
        <source>--no-increment with --count %1 would write one code on every card</source>
        <translation>--no-increment с --count %1 записал бы один код на все карты</translation>
    </message>
    <message>
        <source>Usage: ruzor-cli [--port DEVICE] [settings options] COMMAND [options]
       ruzor-cli register list|find|lose|export [options]
Programs the cards of the system&apos;s readers through the desktop reader,
and shows the register of the cards written.

</source>
        <translation>Использование: ruzor-cli [--port DEVICE] [параметры настроек] COMMAND [параметры]
               ruzor-cli register list|find|lose|export [параметры]
Программирует карты считывателей системы через настольный считыватель
и показывает журнал записанных карт.

</translation>
    </message>
    <message>
        <source>
Commands:
</source>
        <translation>
Команды:
</translation>
    </message>
    <message>
        <source>Usage: ruzor-cli [--port DEVICE] [settings options] %1</source>
        <translation>Использование: ruzor-cli [--port DEVICE] [параметры настроек] %1</translation>
    </message>
    <message>
        <source>empty</source>
        <translation>пусто</translation>
    </message>
    <message>
        <source>a separator without a byte on each side</source>
        <translation>разделитель не между двумя байтами</translation>
    </message>
    <message>
        <source>not hexadecimal</source>
        <translation>не шестнадцатеричное значение</translation>
    </message>
    <message>
        <source>not whole bytes: %1</source>
        <translation>не целое число байт: %1</translation>
    </message>
    <message>
        <source>%1 bytes, %2</source>
        <translation>байтов: %1, %2</translation>
    </message>
    <message>
        <source>make-working: number mode %1 makes no working cards (the reader takes the UID)</source>
        <translation>make-working: режим генерации номера %1 не создаёт рабочих карт (считыватель берёт UID)</translation>
    </message>
    <message>
        <source>make-working --count: number mode %1 writes no number on a working card (the reader takes the UID), so a batch cannot make any</source>
        <translation>make-working --count: в режиме генерации номера %1 номер на рабочую карту не записывается (считыватель берёт UID), поэтому серия не может создать ни одной карты</translation>
    </message>
    <message>
        <source> Add --allow-duplicate to write it anyway.</source>
        <translation> Добавьте --allow-duplicate, чтобы всё равно записать карту.</translation>
    </message>
    <message>
        <source>written as %1 (typed %2:%3)</source>
        <translation>записан номер %1 (набрано %2:%3)</translation>
    </message>
    <message>
        <source>no number written: number mode %1 takes the card&apos;s UID as its number</source>
        <translation>номер не записан: в режиме генерации номера %1 номером карты служит её UID</translation>
    </message>
    <message>
        <source>settings: %1</source>
        <translation>настройки: %1</translation>
    </message>
    <message>
        <source>create group: %1</source>
        <translation>создание рабочих карт: %1</translation>
    </message>
    <message>
        <source>sum: %1</source>
        <translation>контрольная сумма: %1</translation>
    </message>
    <message>
        <source>settings loaded: %1</source>
        <translation>настройки загружены: %1</translation>
    </message>
    <message>
        <source>take the programming card off the reader</source>
        <translation>снимите карту программирования со считывателя</translation>
    </message>
    <message>
        <source>lay the card</source>
        <translation>положите карту</translation>
    </message>
    <message>
        <source>%1 (see ruzor-cli --help)</source>
        <translation>%1 (см. ruzor-cli --help)</translation>
    </message>
    <message>
        <source>the register is off (register/enabled=false in the settings file): it has nothing to show</source>
        <translation>журнал отключён (register/enabled=false в файле настроек): показывать нечего</translation>
    </message>
    <message>
        <source>the programming card stays: add --yes-really to remove it</source>
        <translation>карта программирования не удалена: добавьте --yes-really, чтобы удалить её</translation>
    </message>
    <message>
        <source>cannot write %1: %2; this card&apos;s row and those after it are not in it</source>
        <translation>не удаётся записать %1: %2; строки этой и следующих карт в него не попадут</translation>
    </message>
    <message>
        <source>all readers: cards written: %1 of %2, failed: %3, next code: %4</source>
        <translation>все считыватели: записано карт: %1 из %2, ошибок: %3, следующий код: %4</translation>
    </message>
    <message>
        <source>, numbers unconfirmed: %1</source>
        <translation>, не подтверждено номеров: %1</translation>
    </message>
    <message>
        <source>, marked lost %1 by %2 at %3</source>
        <translation>, отмечена как утерянная %1, оператор %2, станция %3</translation>
    </message>
    <message>
        <source>%1 is held by %2 since %3</source>
        <translation>%1 выдан карте %2 с %3</translation>
    </message>
    <message>
        <source>%1 is held by no card</source>
        <translation>%1 не выдан ни одной карте</translation>
    </message>
    <message>
        <source>%1: %2, settled when the card is read next</source>
        <translation>%1: %2, уточнится при следующем чтении карты</translation>
    </message>
    <message>
        <source>%1: holds nothing the register knows of</source>
        <translation>%1: в журнале за картой ничего не числится</translation>
    </message>
    <message>
        <source>%1: the card %2 marked lost; it still holds the number</source>
        <translation>%1: карта %2 отмечена как утерянная; номер остаётся за ней</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>не удаётся записать %1: %2</translation>
    </message>
    <message>
        <source>%1 entries written to %2</source>
        <translation>в файл %2 записано записей: %1</translation>
    </message>
    <message>
        <source> (no system key: give --system-key)</source>
        <translation> (системный ключ не задан: укажите --system-key)</translation>
    </message>
    <message>
        <source>Options of every command (a value as --option VALUE or --option=VALUE):
  --port DEVICE           the device that stands for COM1, a path (a name without a folder is
                          one in the current folder), instead of the settings file&apos;s
                          serial/ports or the scan; given again, the device of COM2, ...
  --ports A,B,...         the same for several devices at once
  --pcsc[=NAME]           a PC/SC reader instead of the serial one: the first whose name holds
                          NAME, else the first contactless (PICC) one, else the first; given
                          again, one more reader for make-working --count, and --pcsc=all every
                          contactless reader pcscd lists
  --help                  this text; COMMAND --help: the command&apos;s
</source>
        <translation>Параметры всех команд (значение как --option VALUE или --option=VALUE):
  --port DEVICE           устройство на месте COM1, путь (имя без папки — файл в текущей
                          папке), вместо serial/ports из файла настроек или поиска;
                          указанный ещё раз — устройство COM2, ...
  --ports A,B,...         то же для нескольких устройств сразу
  --pcsc[=NAME]           считыватель PC/SC вместо последовательного: первый, в имени
                          которого есть NAME, иначе первый бесконтактный (PICC), иначе
                          первый; указанный ещё раз — ещё один считыватель для
                          make-working --count, а --pcsc=all — все бесконтактные
                          считыватели, которые видит pcscd
  --help                  этот текст; COMMAND --help: справка по команде
</translation>
    </message>
    <message>
        <source>--from-programming-card takes one reader: give it with --port or --pcsc</source>
        <translation>--from-programming-card работает с одним считывателем: укажите его через --port или --pcsc</translation>
    </message>
    <message>
        <source>no PC/SC reader left for &quot;%1&quot; (pcscd lists %2; each reader is taken once)</source>
        <translation>не осталось считывателя PC/SC для &quot;%1&quot; (pcscd видит: %2; каждый считыватель берётся один раз)</translation>
    </message>
    <message>
        <source>Makes the card a working card with facility F, code C and mask M (up to 8 hexadecimal
bytes, default 00.00.00.00.00.00.00.00); the code steps on after the card unless
--no-increment. With --count N, makes N cards in a row as they are laid on the reader:
each is read back and counts only when it carries the number written; a failed card
leaves the code for the next one, one that could not be read back keeps it until the
card is read again (status 1), a card written before is not written again, and a
card whose work block holds a number already is left alone unless --rewrite. No code
is written twice: the run ends after code 65535. Ctrl+C ends the run after the current
card. --csv FILE appends a row per card: time, UID, facility, code, mask, result,
port. A number that the register says another card holds is refused, with status 1; a
batch steps past it to the next code no card holds. --allow-duplicate writes it all
the same, and the register notes that it was issued again on purpose. While the
register is unavailable a batch waits with the card untouched and goes on by itself.
With several devices (--port again, --ports), several PC/SC readers (--pcsc again,
--pcsc=all), or several readers found, --count runs on all of them at once: N cards
in all, one stream of codes, each line starting with its port.</source>
        <translation>Делает карту рабочей картой с объектом F, кодом C и маской M (до 8 шестнадцатеричных
байт, по умолчанию 00.00.00.00.00.00.00.00); после карты код увеличивается, если не
задан --no-increment. С --count N делает N карт подряд, по мере того как их кладут на
считыватель: каждая карта читается после записи и засчитывается, только если на ней
записанный номер; карта с ошибкой оставляет код следующей, а карта, которую не удалось
прочитать после записи, сохраняет его за собой, пока её не прочитают снова (код выхода
1); уже записанная карта повторно не записывается, а карта, в рабочем блоке которой уже
есть номер, не трогается без --rewrite. Один код не записывается дважды: серия
завершается после кода 65535. Ctrl+C завершает серию после текущей карты. --csv FILE
добавляет строку на каждую карту: время, UID, объект, код, маска, результат, порт.
Номер, который по журналу уже выдан другой карте, отклоняется с кодом выхода 1; серия
переходит к следующему коду, не выданному ни одной карте. --allow-duplicate всё равно
записывает его, а журнал отмечает, что номер выдан повторно намеренно. Пока журнал
недоступен, серия ждёт, не трогая карту, и продолжается сама. С несколькими
устройствами (--port несколько раз, --ports), несколькими считывателями PC/SC (--pcsc
несколько раз, --pcsc=all) или если найдено несколько считывателей, --count работает
на всех сразу: всего N карт, один поток кодов, каждая строка начинается с её порта.</translation>
    </message>
    <message>
        <source>Recomputes the register&apos;s journal, every row&apos;s hash and the chain from the first row
to the last, and what the entries must be by it, and compares them with the entries
as they are. Status 0 when the journal is whole; otherwise status 1 and the first
break: the row and why (changed, out of the chain, missing, entries that differ from
the journal). --checkpoint also holds the register against a checkpoint taken before:
a register rolled back or cut short ends before the checkpoint&apos;s row.</source>
        <translation>Заново вычисляет цепочку журнала, хеш каждой записи от первой до последней, и какими по
ней должны быть записи журнала, и сравнивает их с тем, что в журнале есть. Код 0, когда
журнал цел; иначе код 1 и первое нарушение: запись и причина (изменена, выпадает из
цепочки, пропала, записи расходятся с цепочкой). --checkpoint сверяет журнал ещё и с
контрольной точкой: откаченный или укороченный журнал кончается раньше её записи.</translation>
    </message>
    <message>
        <source>Writes the journal&apos;s last row (its number, hash and time) and the register&apos;s identity
to FILE, or to standard output: a checkpoint for an auditor to keep apart from the
register.</source>
        <translation>Записывает последнюю запись цепочки журнала (её номер, хеш и время) и идентификатор
журнала в FILE или в стандартный вывод: контрольная точка, которую проверяющий хранит
отдельно от журнала.</translation>
    </message>
    <message>
        <source>Takes the register at its place as this station&apos;s own from now on: one restored from
a copy on purpose, or a new one. Says what the station knew of the register there
before. A station refuses a register that went back, was emptied or replaced until
it is adopted.</source>
        <translation>Принимает журнал на его месте как журнал этой станции: намеренно восстановленный из
копии или новый. Сообщает, что станция знала о журнале там до этого. Журнал, который
откатили, очистили или подменили, станция отвергает, пока он не принят.</translation>
    </message>
    <message>
        <source>Frees the number F:C from the card that holds it, which the register records with the
operator: for a card whose UID another card now carries, or a card destroyed. --uid
names the card when several hold the number.</source>
        <translation>Снимает номер F:C с карты, за которой он закреплён, и записывает это в журнал с
оператором: для карты, UID которой теперь носит другая карта, или уничтоженной карты.
--uid называет карту, если номер закреплён за несколькими.</translation>
    </message>
    <message>
        <source>On a PostgreSQL server, run once by the site&apos;s database administrator: makes the
register&apos;s schema under the role ruzor_owner, which no one logs in as, and the group
role of the stations (ruzor_station, or ROLE), which may read the register and append
to it and nothing else. Each station or operator then logs in with a role of its own
in that group.</source>
        <translation>На сервере PostgreSQL, один раз, администратором базы данных объекта: создаёт таблицы
журнала под ролью ruzor_owner, под которой никто не входит, и групповую роль станций
(ruzor_station или ROLE), которая может только читать журнал и дописывать в него.
Затем каждая станция или оператор входит под своей ролью в этой группе.</translation>
    </message>
    <message>
        <source>expected a role name of small letters, digits and _</source>
        <translation>ожидается имя роли из строчных латинских букв, цифр и _</translation>
    </message>
    <message>
        <source>register needs list, find, lose, export, verify, checkpoint, adopt, release or setup</source>
        <translation>после register нужна команда list, find, lose, export, verify, checkpoint, adopt, release или setup</translation>
    </message>
    <message>
        <source>row %1 of %2, hash %3</source>
        <translation>запись %1 от %2, хеш %3</translation>
    </message>
    <message>
        <source>not a checkpoint of a register</source>
        <translation>это не контрольная точка журнала</translation>
    </message>
    <message>
        <source>the checkpoint lacks its identity, row or hash</source>
        <translation>в контрольной точке нет идентификатора журнала, номера записи или хеша</translation>
    </message>
    <message>
        <source>cannot read the checkpoint %1: %2</source>
        <translation>не удаётся прочитать контрольную точку %1: %2</translation>
    </message>
    <message>
        <source>The journal is whole: %1 rows, %2 entries; the last is %3.</source>
        <translation>Журнал цел: записей цепочки %1, записей журнала %2; последняя — %3.</translation>
    </message>
    <message>
        <source>It holds the checkpoint&apos;s row %1.</source>
        <translation>Запись %1 из контрольной точки в нём есть.</translation>
    </message>
    <message>
        <source>The journal is broken at row %1: %2.</source>
        <translation>Журнал нарушен в записи %1: %2.</translation>
    </message>
    <message>
        <source>checkpoint written to %1: %2</source>
        <translation>контрольная точка записана в %1: %2</translation>
    </message>
    <message>
        <source>Before, this station knew the register %1 at %2: %3.</source>
        <translation>До этого станция знала журнал %1 в %2: %3.</translation>
    </message>
    <message>
        <source>Before, this station knew no register at %1.</source>
        <translation>До этого станция не знала журнала в %1.</translation>
    </message>
    <message>
        <source>Adopted the register %1, which holds no row yet.</source>
        <translation>Журнал %1 принят; записей в нём ещё нет.</translation>
    </message>
    <message>
        <source>Adopted the register %1: %2.</source>
        <translation>Журнал %1 принят: %2.</translation>
    </message>
    <message>
        <source>%1: released from the card %2; no card holds it now</source>
        <translation>%1: номер снят с карты %2; теперь он не закреплён ни за одной картой</translation>
    </message>
    <message>
        <source>The register at %1 belongs to the role ruzor_owner, which no one logs in as. The stations&apos; role %2 may read it and append to it.</source>
        <translation>Журнал в %1 принадлежит роли ruzor_owner, под которой никто не входит. Роль станций %2 может читать его и дописывать в него.</translation>
    </message>
    <message>
        <source>Give each station or operator a login of its own in it: CREATE ROLE name LOGIN IN ROLE %1;</source>
        <translation>Дайте каждой станции или оператору свой вход в этой роли: CREATE ROLE имя LOGIN IN ROLE %1;</translation>
    </message>
</context>
<context>
    <name>FileWriting</name>
    <message>
        <source>it is a symbolic link, not a regular file; it is left as it is</source>
        <translation>это символическая ссылка, а не обычный файл; она оставлена как есть</translation>
    </message>
    <message>
        <source>it is a folder, not a regular file; it is left as it is</source>
        <translation>это папка, а не обычный файл; она оставлена как есть</translation>
    </message>
    <message>
        <source>it is a named pipe, not a regular file; it is left as it is</source>
        <translation>это именованный канал, а не обычный файл; он оставлен как есть</translation>
    </message>
    <message>
        <source>it is a socket, not a regular file; it is left as it is</source>
        <translation>это сокет, а не обычный файл; он оставлен как есть</translation>
    </message>
    <message>
        <source>it is a device, not a regular file; it is left as it is</source>
        <translation>это устройство, а не обычный файл; оно оставлено как есть</translation>
    </message>
    <message>
        <source>; part of what was to be written stays in the file</source>
        <translation>; часть записываемого осталась в файле</translation>
    </message>
</context>
<context>
    <name>JournalText</name>
    <message>
        <source>this register is %1, the checkpoint was taken of %2</source>
        <translation>это журнал %1, а контрольная точка снята с журнала %2</translation>
    </message>
    <message>
        <source>row %1 is missing: the row after %2 is %3</source>
        <translation>записи %1 нет: после записи %2 идёт %3</translation>
    </message>
    <message>
        <source>row %1 was changed: its fields are not those its hash was made over</source>
        <translation>запись %1 изменена: её поля не те, по которым вычислен её хеш</translation>
    </message>
    <message>
        <source>row %1 does not follow row %2: the hash it names before it is not that row&apos;s</source>
        <translation>запись %1 не продолжает запись %2: хеш предыдущей записи в ней не совпадает</translation>
    </message>
    <message>
        <source>the register ends at row %1, before the checkpoint&apos;s row %2</source>
        <translation>журнал кончается записью %1, раньше записи %2 из контрольной точки</translation>
    </message>
    <message>
        <source>row %1 is not the checkpoint&apos;s row: the register was rolled back or rewritten</source>
        <translation>запись %1 не совпадает с контрольной точкой: журнал откатили или переписали</translation>
    </message>
    <message>
        <source>row %1 opens entry %2 a second time</source>
        <translation>запись %1 повторно открывает запись журнала %2</translation>
    </message>
    <message>
        <source>row %1 settles entry %2, which no row opened</source>
        <translation>запись %1 закрывает запись журнала %2, которую не открывала ни одна запись</translation>
    </message>
    <message>
        <source>row %1 settles entry %2 again, or before it was opened</source>
        <translation>запись %1 закрывает запись журнала %2 повторно или до её открытия</translation>
    </message>
    <message>
        <source>entry %1, which row %2 made, is missing from the entries</source>
        <translation>записи журнала %1, созданной записью %2, нет среди записей</translation>
    </message>
    <message>
        <source>entry %1 is in no row of the journal</source>
        <translation>запись журнала %1 не внесена ни в одну запись цепочки</translation>
    </message>
    <message>
        <source>entry %1 is not what the journal makes it (its last row is %2)</source>
        <translation>запись журнала %1 расходится с цепочкой (её последняя запись — %2)</translation>
    </message>
</context>
<context>
    <name>NoReader</name>
    <message>
        <source>permission denied</source>
        <translation>нет доступа</translation>
    </message>
    <message>
        <source>no such file</source>
        <translation>нет такого файла</translation>
    </message>
    <message>
        <source>not a serial device</source>
        <translation>не последовательный порт</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>нет ответа</translation>
    </message>
    <message>
        <source>in use by another program</source>
        <translation>занят другой программой</translation>
    </message>
    <message>
        <source>No reader: there is no /dev/ttyUSB*, /dev/ttyACM* or /dev/ttyS* (give --port DEVICE)</source>
        <translation>Считыватель не найден: нет ни /dev/ttyUSB*, ни /dev/ttyACM*, ни /dev/ttyS* (укажите --port DEVICE)</translation>
    </message>
    <message>
        <source>%1 and 1 more device</source>
        <translation>%1 и ещё 1 устройство</translation>
    </message>
    <message>
        <source>%1 and %2 more devices</source>
        <translation>%1 и ещё %2 устр.</translation>
    </message>
    <message>
        <source>No reader at %1: %2</source>
        <translation>Считыватель не найден: %1 — %2</translation>
    </message>
    <message>
        <source>To use serial devices, join the group dialout (sudo adduser %1 dialout), then log in again.</source>
        <translation>Чтобы работать с последовательными портами, вступите в группу dialout (sudo adduser %1 dialout) и войдите в систему заново.</translation>
    </message>
    <message>
        <source>Close the program that holds the port, or choose another.</source>
        <translation>Закройте программу, которая занимает порт, или выберите другой порт.</translation>
    </message>
    <message>
        <source>Cannot open %1: permission denied.</source>
        <translation>Не удаётся открыть %1: нет доступа.</translation>
    </message>
</context>
<context>
    <name>Records</name>
    <message>
        <source>working</source>
        <translation>рабочая</translation>
    </message>
    <message>
        <source>programming</source>
        <translation>программирования</translation>
    </message>
    <message>
        <source>init-new</source>
        <translation>инициализационная (новые)</translation>
    </message>
    <message>
        <source>init-system</source>
        <translation>инициализационная (системные)</translation>
    </message>
    <message>
        <source>d</source>
        <translation>D</translation>
    </message>
    <message>
        <source>remove</source>
        <translation>удаление</translation>
    </message>
    <message>
        <source>personalise</source>
        <translation>персонализация</translation>
    </message>
    <message>
        <source>lost</source>
        <translation>утеряна</translation>
    </message>
    <message>
        <source>release</source>
        <translation>номер освобождён</translation>
    </message>
    <message>
        <source>pending</source>
        <translation>ожидает</translation>
    </message>
    <message>
        <source>done</source>
        <translation>выполнено</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>ошибка</translation>
    </message>
    <message>
        <source>not written</source>
        <translation>не записана</translation>
    </message>
    <message>
        <source>does not read back</source>
        <translation>не читается после записи</translation>
    </message>
    <message>
        <source>reads back %1 mask %2</source>
        <translation>после записи читается %1, маска %2</translation>
    </message>
    <message>
        <source>interrupted; the card does not hold what was written</source>
        <translation>прервано; на карте нет того, что записывалось</translation>
    </message>
    <message>
        <source>issued again on purpose; held by %1</source>
        <translation>намеренно выдан повторно; номер за картой %1</translation>
    </message>
    <message>
        <source>unconfirmed: lay the card again to settle it</source>
        <translation>не подтверждено: положите карту снова для проверки</translation>
    </message>
    <message>
        <source>another reader is writing a card of this UID</source>
        <translation>другой считыватель записывает карту с этим UID</translation>
    </message>
    <message>
        <source>held by %1</source>
        <translation>выдан карте %1</translation>
    </message>
    <message>
        <source>write failed</source>
        <translation>ошибка записи</translation>
    </message>
    <message>
        <source>settings check failed</source>
        <translation>ошибка проверки настроек</translation>
    </message>
    <message>
        <source>register unavailable: %1</source>
        <translation>журнал недоступен: %1</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>отклонено</translation>
    </message>
    <message>
        <source>%1 is held by no card</source>
        <translation>%1 не выдан ни одной карте</translation>
    </message>
    <message>
        <source>%1 is not held by %2</source>
        <translation>%1 не выдан карте %2</translation>
    </message>
    <message>
        <source>%1 is held by several cards:%2; name the card lost</source>
        <translation>%1 выдан нескольким картам:%2; укажите утерянную карту</translation>
    </message>
    <message>
        <source>the card %1 with %2 was marked lost already</source>
        <translation>карта %1 с номером %2 уже отмечена как утерянная</translation>
    </message>
    <message>
        <source>has a byte written with one digit</source>
        <translation>есть байт из одной цифры</translation>
    </message>
    <message>
        <source>holds a character that is not a hexadecimal digit</source>
        <translation>есть символ, который не является шестнадцатеричной цифрой</translation>
    </message>
    <message>
        <source>has more than 6 bytes</source>
        <translation>больше 6 байт</translation>
    </message>
    <message>
        <source>has fewer than 6 bytes</source>
        <translation>меньше 6 байт</translation>
    </message>
    <message>
        <source>is all zero</source>
        <translation>все байты нулевые</translation>
    </message>
    <message>
        <source>is the transport key FF.FF.FF.FF.FF.FF</source>
        <translation>это транспортный ключ FF.FF.FF.FF.FF.FF</translation>
    </message>
    <message>
        <source>is the MAD key A0.A1.A2.A3.A4.A5</source>
        <translation>это ключ MAD A0.A1.A2.A3.A4.A5</translation>
    </message>
    <message>
        <source>%1 is held by several cards:%2; name the card to release</source>
        <translation>%1 закреплён за несколькими картами:%2; укажите, с какой снять номер</translation>
    </message>
</context>
<context>
    <name>RegisterText</name>
    <message>
        <source>the write-ahead log cannot be turned on</source>
        <translation>не удаётся включить режим WAL (упреждающая запись)</translation>
    </message>
    <message>
        <source>read-only</source>
        <translation>только для чтения</translation>
    </message>
    <message>
        <source>the Qt SQL driver %1 is not installed</source>
        <translation>не установлен драйвер Qt SQL %1</translation>
    </message>
    <message>
        <source>its folder cannot be created</source>
        <translation>не удаётся создать его папку</translation>
    </message>
    <message>
        <source>; check that %1 holds the root certificate that signed the server&apos;s certificate</source>
        <translation>; проверьте, что в %1 лежит корневой сертификат, которым подписан сертификат сервера</translation>
    </message>
    <message>
        <source>, and that it names the host %1</source>
        <translation>, и что сертификат сервера выдан на хост %1</translation>
    </message>
    <message>
        <source>holds no register, and is only read here</source>
        <translation>не содержит журнала, поэтому здесь только читается</translation>
    </message>
    <message>
        <source>written by a newer version of RU ZOR (schema %1; this version knows up to %2), so it is left as it is</source>
        <translation>записан более новой версией RU ZOR (схема %1; эта версия знает схемы до %2), поэтому оставлен как есть</translation>
    </message>
    <message>
        <source>the folder of its runs&apos; locks cannot be created</source>
        <translation>не удаётся создать папку блокировок его серий</translation>
    </message>
    <message>
        <source>the run&apos;s lock %1 cannot be taken</source>
        <translation>не удаётся взять блокировку серии %1</translation>
    </message>
    <message>
        <source>an entry is settled as done or failed</source>
        <translation>запись завершается только как выполненная или с ошибкой</translation>
    </message>
    <message>
        <source>another program is making the register and does not finish</source>
        <translation>другая программа создаёт журнал и не заканчивает</translation>
    </message>
    <message>
        <source>the file is empty: it holds no register, and no new register is made in its place. Restore the register from a copy, or remove the empty file and run ruzor-cli register adopt to start a new one</source>
        <translation>файл пуст: журнала в нём нет, и новый журнал на его месте не создаётся. Восстановите журнал из копии или удалите пустой файл и выполните ruzor-cli register adopt, чтобы начать новый</translation>
    </message>
    <message>
        <source>the register is gone: this station wrote row %1 to it at %2. Restore it from a copy, or run ruzor-cli register adopt to start a new one</source>
        <translation>журнала нет: эта станция записала в него запись %1 в %2. Восстановите его из копии или выполните ruzor-cli register adopt, чтобы начать новый</translation>
    </message>
    <message>
        <source> If this is the register the station should use now (restored on purpose, or a new server), run ruzor-cli register adopt.</source>
        <translation> Если станция должна теперь работать с этим журналом (намеренно восстановленным или на новом сервере), выполните ruzor-cli register adopt.</translation>
    </message>
    <message>
        <source>the register&apos;s identity was changed past RU ZOR; run ruzor-cli register verify</source>
        <translation>идентификатор журнала изменён в обход RU ZOR; выполните ruzor-cli register verify</translation>
    </message>
    <message>
        <source>this is another register than the one this station last wrote to (row %1 at %2): the register was replaced.</source>
        <translation>это не тот журнал, в который эта станция писала последней (запись %1 в %2): журнал подменили.</translation>
    </message>
    <message>
        <source>the register no longer holds row %1, which this station wrote at %2: it was emptied, cut short, restored from an older copy or rewritten.</source>
        <translation>в журнале больше нет записи %1, которую эта станция записала в %2: журнал очищен, укорочен, восстановлен из старой копии или переписан.</translation>
    </message>
    <message>
        <source>; run ruzor-cli register verify</source>
        <translation>; выполните ruzor-cli register verify</translation>
    </message>
    <message>
        <source>the database&apos;s guards of the register were removed or switched off</source>
        <translation>защита журнала в базе данных снята или отключена</translation>
    </message>
    <message>
        <source>the journal&apos;s last rows were changed</source>
        <translation>последние записи журнала изменены</translation>
    </message>
    <message>
        <source>entry %1 is not what its journal says: it was changed past RU ZOR; run ruzor-cli register verify</source>
        <translation>запись журнала %1 расходится с цепочкой: её изменили в обход RU ZOR; выполните ruzor-cli register verify</translation>
    </message>
    <message>
        <source>row %1 of the journal was changed past RU ZOR; run ruzor-cli register verify</source>
        <translation>запись цепочки %1 изменена в обход RU ZOR; выполните ruzor-cli register verify</translation>
    </message>
    <message>
        <source>roles are a server&apos;s: an SQLite register is the file of the system user who writes it</source>
        <translation>роли есть только на сервере: журнал SQLite — это файл пользователя системы, который в него пишет</translation>
    </message>
    <message>
        <source>there is no register here</source>
        <translation>журнала здесь нет</translation>
    </message>
</context>
<context>
    <name>SettingsFile</name>
    <message>
        <source>The settings file %1 is not valid: %2 %3.</source>
        <translation>Ошибка в файле настроек %1: %2 — %3.</translation>
    </message>
    <message>
        <source> (expected: 6 bytes as 12 hexadecimal digits, such as 01.23.45.67.89.AB)</source>
        <translation> (ожидается: 6 байт, 12 шестнадцатеричных цифр, например 01.23.45.67.89.AB)</translation>
    </message>
    <message>
        <source>has the parameter %1; only sslmode, sslrootcert, sslcert and sslkey are taken</source>
        <translation>есть параметр %1; допустимы только sslmode, sslrootcert, sslcert и sslkey</translation>
    </message>
    <message>
        <source>gives %1 twice</source>
        <translation>%1 указан дважды</translation>
    </message>
    <message>
        <source>has sslmode=%1; it takes disable, require, verify-ca or verify-full</source>
        <translation>sslmode=%1; допустимы disable, require, verify-ca или verify-full</translation>
    </message>
    <message>
        <source>has an %1 that is not an absolute path without a semicolon</source>
        <translation>%1 должен быть абсолютным путём без точки с запятой</translation>
    </message>
    <message>
        <source>has %1 without %2; the client&apos;s certificate and its key are given together</source>
        <translation>%1 указан без %2; сертификат клиента и его ключ указываются вместе</translation>
    </message>
    <message>
        <source>is not postgresql://USER@HOST[:PORT]/DB</source>
        <translation>не в виде postgresql://USER@HOST[:PORT]/DB</translation>
    </message>
    <message>
        <source>carries a password; libpq takes it from PGPASSWORD or ~/.pgpass, never from the settings file</source>
        <translation>содержит пароль; libpq берёт его из PGPASSWORD или ~/.pgpass, но никогда из файла настроек</translation>
    </message>
    <message>
        <source>has a port outside 1..65535</source>
        <translation>порт вне диапазона 1..65535</translation>
    </message>
    <message>
        <source>is not true or false</source>
        <translation>не true и не false</translation>
    </message>
    <message>
        <source>is empty</source>
        <translation>пусто</translation>
    </message>
    <message>
        <source>is not an absolute path</source>
        <translation>не абсолютный путь</translation>
    </message>
    <message>
        <source>is set together with %1</source>
        <translation>задан вместе с %1</translation>
    </message>
    <message>
        <source>Warning: the settings file %1 holds card keys and others can read it (permissions %2). Keep it private: chmod 600 %1</source>
        <translation>Внимание: файл настроек %1 содержит ключи карт, и его могут читать другие пользователи (права %2). Закройте к нему доступ: chmod 600 %1</translation>
    </message>
    <message>
        <source>The settings file %1 cannot be read.</source>
        <translation>Не удаётся прочитать файл настроек %1.</translation>
    </message>
    <message>
        <source>The settings file %1 is not a valid INI file.</source>
        <translation>Файл настроек %1 не является корректным INI-файлом.</translation>
    </message>
    <message>
        <source>is the same key as the programming key</source>
        <translation>совпадает с ключом программирования</translation>
    </message>
    <message>
        <source>is the same key as the D key</source>
        <translation>совпадает с ключом D</translation>
    </message>
    <message>
        <source>is neither serial nor pcsc</source>
        <translation>не serial и не pcsc</translation>
    </message>
    <message>
        <source>lists an empty device name</source>
        <translation>есть пустое имя устройства</translation>
    </message>
    <message>
        <source>is not one of slots, session, keytype, nonvolatile</source>
        <translation>не slots, не session, не keytype и не nonvolatile</translation>
    </message>
    <message>
        <source>The settings file %1, line %2: there is no section [%3]; the file takes %4.</source>
        <translation>Ошибка в файле настроек %1, строка %2: раздела [%3] нет; допустимы разделы %4.</translation>
    </message>
    <message>
        <source>The settings file %1, line %2: %3 is neither a [section], a key=value nor a comment.</source>
        <translation>Ошибка в файле настроек %1, строка %2: %3 — не [раздел], не ключ=значение и не комментарий.</translation>
    </message>
    <message>
        <source>The settings file %1, line %2: %3 is given again; line %4 gave it first.</source>
        <translation>Ошибка в файле настроек %1, строка %2: %3 задан повторно; впервые он задан в строке %4.</translation>
    </message>
    <message>
        <source>The settings file %1, line %2: there is no key %3 outside a section; the file takes the sections %4.</source>
        <translation>Ошибка в файле настроек %1, строка %2: ключа %3 вне раздела нет; допустимы разделы %4.</translation>
    </message>
    <message>
        <source>The settings file %1, line %2: [%3] has no key %4; it takes %5.</source>
        <translation>Ошибка в файле настроек %1, строка %2: в разделе [%3] нет ключа %4; допустимы %5.</translation>
    </message>
    <message>
        <source> Did you mean %1?</source>
        <translation> Возможно, имелось в виду %1?</translation>
    </message>
    <message>
        <source>Warning: %1 in the settings file %2 has sslmode=disable: the register&apos;s traffic with %3 crosses the network unencrypted, for anyone on the way to read and change.</source>
        <translation>Внимание: в %1 файла настроек %2 задан sslmode=disable: обмен с журналом на %3 идёт по сети без шифрования, и любой на пути может его прочесть и изменить.</translation>
    </message>
</context>
</TS>
