<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>Operations</name>
    <message>
        <source>Ошибка записи</source>
        <translation>Write error</translation>
    </message>
    <message>
        <source>Ошибка чтения</source>
        <translation>Read error</translation>
    </message>
    <message>
        <source>Нет карты</source>
        <translation>No card</translation>
    </message>
    <message>
        <source>Нет данных</source>
        <translation>No data</translation>
    </message>
    <message>
        <source>Неизвестная карта</source>
        <translation>Unknown card</translation>
    </message>
    <message>
        <source>Не требуется</source>
        <translation>Not needed</translation>
    </message>
    <message>
        <source>Карта уже чистая</source>
        <translation>The card is clean already</translation>
    </message>
    <message>
        <source>ОK!</source>
        <translation>OK!</translation>
    </message>
    <message>
        <source>Рабочая карта</source>
        <translation>Working card</translation>
    </message>
    <message>
        <source>Рабочая карта %1</source>
        <translation>Working card %1</translation>
    </message>
    <message>
        <source>Инициализационная карта для новых считывателей, Ячейка %1</source>
        <translation>Initialisation card for new readers, cell %1</translation>
    </message>
    <message>
        <source>Инициализационная карта для Системных считывателей, Ячейка %1</source>
        <translation>Initialisation card for system readers, cell %1</translation>
    </message>
    <message>
        <source>%1Инициализационная карта для Новых считывателей, Ячейка %2</source>
        <translation>%1Initialisation card for new readers, cell %2</translation>
    </message>
    <message>
        <source>!!! Это карта программирования !!!</source>
        <translation>!!! This is a programming card !!!</translation>
    </message>
    <message>
        <source>!!! Это карта D !!!</source>
        <translation>!!! This is a D card !!!</translation>
    </message>
    <message>
        <source>!!! Это карта программирования !!!  Вы уверены?</source>
        <translation>!!! This is a programming card !!!  Are you sure?</translation>
    </message>
    <message>
        <source>!!! Это карта программирования !!!  Вы ДЕЙСТВИТЕЛЬНО уверены?</source>
        <translation>!!! This is a programming card !!!  Are you REALLY sure?</translation>
    </message>
    <message>
        <source>Ошибка финальной проверки! Попробуйте повторить.</source>
        <translation>The final check failed! Try again.</translation>
    </message>
    <message>
        <source>Ошибка записи ключей! Попробуйте повторить.</source>
        <translation>Writing the keys failed! Try again.</translation>
    </message>
    <message>
        <source>Ошибка записи прав доступа! Попробуйте повторить.</source>
        <translation>Writing the access conditions failed! Try again.</translation>
    </message>
    <message>
        <source>Ошибка перевода SL0&gt;&gt;SL1! Попробуйте повторить.</source>
        <translation>Switching SL0&gt;&gt;SL1 failed! Try again.</translation>
    </message>
    <message>
        <source>Карта не Mifare Plus</source>
        <translation>The card is not a Mifare Plus card</translation>
    </message>
    <message>
        <source>Ключ должен иметь длину 6 байт!</source>
        <translation>The key must be 6 bytes long!</translation>
    </message>
    <message>
        <source>Запрещенный блок!</source>
        <translation>Forbidden block!</translation>
    </message>
    <message>
        <source>Карта программирования несет недопустимые настройки. На вкладке &quot;Настройки&quot; они показаны в пределах полей; проверьте их перед записью карт:</source>
        <translation>The programming card carries settings that are not allowed. They are loaded within the limits of each setting; check them before writing cards:</translation>
    </message>
    <message>
        <source>Ячейка: %1</source>
        <translation>Cell: %1</translation>
    </message>
    <message>
        <source>Рабочий Блок карты: %1 (Запрещен!)</source>
        <translation>Work block of the card: %1 (forbidden!)</translation>
    </message>
    <message>
        <source>Режим генерации номера карты: %1</source>
        <translation>Card number mode: %1</translation>
    </message>
    <message>
        <source>Формат интерфейса: длина %1, флаги %2</source>
        <translation>Interface format: length %1, flags %2</translation>
    </message>
    <message>
        <source>Запись не подтверждена: карта не прочитана после записи, номер остаётся за ней. Положите карту снова и нажмите «Прочесть карту».</source>
        <translation>Write unconfirmed: the card could not be read after the write, and the number stays held by it. Lay the card again and read it.</translation>
    </message>
    <message>
        <source>Номер %1 уже выдан карте %2 %3.</source>
        <translation>Number %1 was issued to card %2 on %3.</translation>
    </message>
    <message>
        <source>Номер %1 уже выдан карте %2 %3.%4 Записать ещё одну карту с этим номером?</source>
        <translation>Number %1 was issued to card %2 on %3.%4 Write another card with this number?</translation>
    </message>
    <message>
        <source> Набрано %1, на карту записывается %2.</source>
        <translation> Typed %1, the card is written %2.</translation>
    </message>
    <message>
        <source>Журнал недоступен: %1</source>
        <translation>Register unavailable: %1</translation>
    </message>
</context>
</TS>
